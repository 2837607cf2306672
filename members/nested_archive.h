// The bytes of one archive that the nested pass reads: the upload itself, or
// a member of an archive decoded in-process (into memory, or into a file of
// the work directory once it is large), or, for PKUNZIP and for methods this
// process does not decode, written by the external extractor. A member is
// always addressed by its header position in the archive that holds it, so
// its name never selects the bytes (PKUNZIP, which takes only names, aside).
// Every byte made counts against the run's DecodeBudget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_file.h"
#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/decode/member_sink.h"
#include "members/kinds/collect_context.h"
#include "members/zip/zip_central.h"
#include "members/zip/zip_reader.h"

// What the nested archives of one pass share: the budget, the work
// directory (made when first needed) and the memory they hold together.
class NestedStore {
 public:
  NestedStore(DecodeBudget& budget, std::string workDir) : budget_(budget), workDir_(std::move(workDir)) {}
  DecodeBudget& Budget() { return budget_; }
  // Makes the work directory when it is not made yet; false when it cannot be.
  [[nodiscard]] bool EnsureWorkDir();
  bool WorkDirUsed() const { return used_; }
  // A new file name of the work directory ending in `ext` (".ZIP").
  std::string NewFileName(const char* ext);
  // Bytes an archive that holds `own` bytes in memory may add there.
  uint64_t MemoryRoom(uint64_t own) const;
  uint64_t Held = 0;  // bytes the live archives hold in memory

 private:
  DecodeBudget& budget_;
  std::string workDir_;
  bool used_ = false;
  int files_ = 0;
};

struct NestedOutcome {
  // NoExtractor: its method needs the external extractor, which is missing.
  enum Kind { Opened, Damaged, Limited, NoWorkDir, NoExtractor };
  Kind What = Damaged;
  DecodeBound Bound = DecodeBound::None;  // for Limited
  uint16_t Method = 0;                    // for NoExtractor
};

class NestedArchive {
 public:
  explicit NestedArchive(NestedStore& store) : store_(store) {}
  ~NestedArchive();
  NestedArchive(const NestedArchive&) = delete;
  NestedArchive& operator=(const NestedArchive&) = delete;

  // The upload itself; false when it cannot be read.
  [[nodiscard]] bool OpenUpload(const std::string& uploadName);
  // The member of `parent` whose header lies at `pos` (kNoPosition: not
  // known); `name` and `occurrence` are used by PKUNZIP alone. The bytes
  // decoded here go through `tapped` too (when set); those an external
  // extractor writes do not.
  [[nodiscard]] NestedOutcome OpenMember(NestedArchive& parent, uint64_t pos,
                                         const std::string& name, int occurrence,
                                         TappedMember* tapped = nullptr);
  // The `size` bytes at `pos` of `parent` (a member of another kind stored
  // as it is), Damaged unless their CRC-32 is `crc`; read through `tapped`.
  [[nodiscard]] NestedOutcome OpenStored(NestedArchive& parent, uint64_t pos, uint64_t size,
                                         uint32_t crc, TappedMember* tapped = nullptr);
  // Bytes a decoding walk kept (already counted in the budget).
  [[nodiscard]] NestedOutcome OpenKept(std::vector<unsigned char>&& bytes);
  // Starts the walk of this archive's members (ArcFindFirst's status).
  [[nodiscard]] int16_t Walk(ArcReader& r);
  // The opened archive's bytes, for the walks of other archive kinds.
  ByteSource& Bytes() { return src_; }

 private:
  NestedOutcome Decode(NestedArchive& parent, uint64_t pos, TappedMember* tapped);
  NestedOutcome External(NestedArchive& parent, uint64_t pos);
  NestedOutcome ByName(NestedArchive& parent, const std::string& name, int occurrence);
  NestedOutcome OpenWritten();
  bool Append(const unsigned char* p, size_t n);
  bool Spill();

  NestedStore& store_;
  std::vector<unsigned char> bytes_;  // in memory
  std::string fileName_;              // in a file (the upload's or one made here)
  std::string dirName_;               // a directory made for it here
  bool ownFile_ = false;
  DosFile out_;
  uint64_t written_ = 0;
  DecodeBound spillBound_ = DecodeBound::None;
  bool noWorkDir_ = false;
  ByteSource src_;
  ZipCentralIndex central_;
};

// The shared state of one run: the command line, the configuration, the open
// files and index work areas, the member table and the counters of the
// assessment. One plain struct, handed by reference to every procedure of the
// driver, so that a test can build one. Nothing here does any work. Used by
// morq-index too, which runs the driver's procedures on a state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_file.h"
#include "driver/settings.h"
#include "index/btree.h"
#include "members/base/log_sink.h"
#include "members/base/member_table.h"
#include "scan/scan_outcome.h"

// Exit codes of the run. 0 to 3 are verdicts, 5 an index failure; 4 marks a
// file operation that failed where no procedure tests for it, so that the
// board never takes such a run for an accepted upload.
constexpr int16_t kExitFileFailure = 4;
constexpr int16_t kExitIndexFailure = 5;

// The run's two indexes: MORQ.NDX (the board's files, with MORQ.DAT and
// MORQ.PTH) and MORQ-BBA.NDX (known advertisements).
enum class IndexKind : uint8_t { Main, Ads };
inline constexpr IndexKind kMainIndex = IndexKind::Main;
inline constexpr IndexKind kAdIndex = IndexKind::Ads;

// One value per index, indexed by its kind only.
template <class T>
struct PerIndex {
  std::array<T, 2> Values{};
  T& operator[](IndexKind k) { return Values[size_t(k)]; }
  const T& operator[](IndexKind k) const { return Values[size_t(k)]; }
};

// What the second command word asks for: UPLOAD, ZTEST (test: assess and
// log, change no index), or anything else (the run ends at once).
enum class RunMode : uint8_t { None, Upload, Test };

constexpr int kCommandWords = 11;
constexpr int kMaxAllowedDups = 256;

struct RunState {
  // Command line.
  std::array<std::string, kCommandWords> CommandWords{};
  std::string UploadName;
  RunMode Mode = RunMode::None;
  bool ReReadRun = false;
  int16_t ExitCode = 0;
  // The caller's name when the front end was given one; it stands in for
  // PCBOARD.SYS (hosts that write none).
  std::optional<std::string> CallerOverride;

  // Configuration.
  std::string ConfigPath;
  std::string IndexDir;
  std::string IndexDirAsWritten;  // line 2 as the file has it, for messages
  std::string DeleteDupsFlag;
  int16_t MaxDupPercent = 0;
  std::string LogFile;
  std::string DeleteAdsFlag;
  std::string FailNoteLine;
  // Optional eighth line "Y": index updates survive power loss too (fsync).
  bool SyncIndex = false;
  bool ShareLoaded = false;
  // One line per MORQ.CFG value that does not read as written.
  std::vector<std::string> ConfigWarnings;
  // MORQ.INI beside MORQ.CFG: every setting beyond the positional lines.
  Settings Ini;
  bool AdnExists = false;
  std::vector<std::string> AllowedDups;
  bool AllowedDupsCut = false;

  // Index work areas and whether each index is open.
  PerIndex<std::vector<uint16_t>> WorkAreas;
  PerIndex<bool> IndexOpen;
  // Names of the index files that did not exist when the run opened them
  // (made empty), for the log.
  std::vector<std::string> CreatedIndexFiles;
  // Opened for reading only (OpenIndexFiles with forReading): the system
  // refused writing; the reason, "host path: why", for the message.
  bool IndexReadOnly = false;
  std::string IndexReadOnlyWhy;

  // Open files (the channels of the run).
  DosFile Dat;      // MORQ.DAT, records of 38 bytes
  DosFile Pth;      // MORQ.PTH, bytes
  // MORQ.SIZ, one 8-byte size entry per record of MORQ.DAT; not open for an
  // index that has none (its members are then matched by CRC alone).
  DosFile Siz;
  // Its length when the index update began: entries below it are replaced
  // through the journal, the rest is appended.
  int64_t SizLengthAtBegin = 0;
  DosFile Log;      // LogFile, appended
  DosFile TestOut;  // MORQ-TST.OUT, appended in test mode
  // Where log lines go while no log file is open (the sysop's tool sends
  // them to standard error); the tester leaves it empty.
  LogSink* LogFallback = nullptr;

  // Members and assessment.
  MemberTable Table;
  // Upload mode: for each member row, where the main index's lookup found
  // the keys of its CRC go (index/btree.h; none where they may lie in more
  // than one leaf), so that the update under the same lock starts at that
  // leaf.
  std::vector<BtreePath> MemberPaths;
  // Nested archives left unchecked because the extractor their method needs
  // is missing (each said in the log): the verdict stands on the rest.
  int UncheckedArchives = 0;
  int32_t DupCount = 0;
  int16_t DupPercent = 0;
  bool AdsFound = false;
  bool DupsFound = false;
  // Called once the members are looked up and marked, before anything is
  // listed for deletion, reported or indexed (a front end's own report).
  std::function<void(const RunState&)> OnAssessed;
  // The virus scan's outcome ([scan] of MORQ.INI; Off without it).
  ScanOutcome Scan;

  // A file operation that failed where no procedure tests for it: the run
  // ends at the next step with this text on standard error.
  std::string FileFailure;
  // The index update committed: from then on the run ends with its
  // verdict's code, and what fails later (a stop, the console, a sync)
  // is one of the warnings, told on standard error.
  bool UpdateKept = false;
  std::vector<std::string> Warnings;
  bool Failed() const { return !FileFailure.empty(); }
};

// Records the first unexpected file failure of the run (later ones are kept
// out: the first is the cause).
void NoteFileFailure(RunState& s, FileError e, const std::string& name);

// The paths of the index directory's files.
std::string IndexPath(const RunState& s, const char* fileName);

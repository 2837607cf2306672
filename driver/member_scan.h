// The virus scan of the members the tester decodes ([scan] of MORQ.INI): a
// MemberSink that streams each member's decoded bytes to ClamAV's daemon as
// the decoders produce them, all on one IDSESSION connection opened at the
// first member with bytes (clamd_session.h), so that no member is decoded
// or read again for the scan. At the end the daemon's answers become
// findings named by the member's nested path, or the failure that holds the
// upload. A member not decoded whole gets a line that the whole-upload scan
// alone covers it (at most kMaxEntryLines, then one line for the rest).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "driver/run_state.h"
#include "members/decode/member_sink.h"

class ClamdSession;

// The stop test of every wait on the daemon: a signal asked the run to stop.
bool ScanStopAsked();

class MemberScan : public MemberSink {
 public:
  explicit MemberScan(RunState& s);
  ~MemberScan() override;
  MemberScan(const MemberScan&) = delete;
  MemberScan& operator=(const MemberScan&) = delete;

  // This sink, or none without [scan].
  MemberSink* Sink() { return on_ ? this : nullptr; }

  void Begin(std::string_view path) override;
  void Bytes(const unsigned char* data, size_t size) override;
  void End(std::string_view why) override;
  void NotDecoded(std::string_view path, std::string_view why) override;

  // Waits for the answers still due and notes them in s.Scan (findings and
  // the first failure); once.
  void Finish();

  uint64_t Streams() const { return streams_; }
  uint64_t BytesStreamed() const { return bytes_; }

 private:
  bool StartStream();
  void NoteSessionFailure();
  void CoveredByUploadOnly(std::string_view path, std::string_view why);

  RunState& s_;
  bool on_ = false;
  bool opened_ = false;
  std::unique_ptr<ClamdSession> session_;
  std::string failure_;       // why no member could be streamed (the address)
  std::string path_;          // the member being handed
  uint32_t id_ = 0;           // its stream, 0 before its first byte
  bool failedNoted_ = false;
  std::map<uint32_t, std::string> paths_;  // the member of each stream
  uint64_t streams_ = 0, bytes_ = 0;
  int lines_ = 0;
  uint64_t linesHeld_ = 0;
};

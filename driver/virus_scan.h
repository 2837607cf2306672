// The virus scan of the run's upload by ClamAV's daemon ([scan] of
// MORQ.INI): the whole upload is streamed to the daemon before the members
// are collected and the reply is read after, so that the daemon scans while
// the tester lists; the members the collection decodes are streamed on a
// connection of their own as they are decoded (member_scan.h). The outcome
// goes into s.Scan, with its log lines: clean, each signature found (a
// finding in a member outweighs the same one in what holds it), or why the
// scan failed (no daemon, no answer within [scan] timeout, the daemon's size
// limit, an error reply). Without [scan] nothing is done. What the run then
// does with it: scan_verdict.h.
#pragma once

#include <memory>

#include "driver/member_scan.h"
#include "driver/run_state.h"

class ClamdStream;
struct ClamdResult;

class UploadScan {
 public:
  // Connects and sends the upload (nothing without [scan]).
  explicit UploadScan(RunState& s);
  ~UploadScan();
  UploadScan(const UploadScan&) = delete;
  UploadScan& operator=(const UploadScan&) = delete;

  // Where the collection hands the members' decoded bytes (none without [scan]).
  MemberSink* Members() { return members_.Sink(); }
  // The nested path the members of the upload begin with: its own name.
  std::string ArchivePath() const;

  // Reads the daemon's replies into s.Scan and logs them; once.
  void Finish();

 private:
  RunState& s_;
  MemberScan members_;
  std::unique_ptr<ClamdStream> stream_;
  std::string failure_;  // why the stream could not even be sent
  bool active_ = false;
};

// The upload's name without its directory (for the caller's PCBFAIL.TXT).
std::string UploadBaseName(const std::string& dosName);

// "clamd ADDRESS: REASON" for a result that is no answer on the bytes, with
// the setting that matters (the timeout, the daemon's size limit).
std::string ScanFailureText(const RunState& s, const ClamdResult& r);

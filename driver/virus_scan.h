// The virus scan of the run's upload by ClamAV's daemon ([scan] of
// MORQ.INI): the whole upload is streamed to the daemon before the members
// are collected and the reply is read after, so that the daemon scans while
// the tester lists. The outcome goes into s.Scan, with one log line: clean,
// the signature found, or why the scan failed (no daemon, no answer within
// [scan] timeout, the daemon's size limit, an error reply). Without [scan]
// nothing is done. What the run then does with it: scan_verdict.h.
#pragma once

#include <memory>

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

  // Reads the daemon's reply into s.Scan and logs it; once.
  void Finish();

 private:
  RunState& s_;
  std::unique_ptr<ClamdStream> stream_;
  std::string failure_;  // why the stream could not even be sent
  bool active_ = false;
};

// "clamd ADDRESS: REASON" for a result that is no answer on the bytes, with
// the setting that matters (the timeout, the daemon's size limit).
std::string ScanFailureText(const RunState& s, const ClamdResult& r);

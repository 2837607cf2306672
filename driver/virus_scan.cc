// See virus_scan.h.
#include "driver/virus_scan.h"

#include <vector>

#include "driver/log.h"
#include "dos/dos_file.h"
#include "dos/host_path.h"
#include "members/base/member_text.h"
#include "scan/clamd_client.h"

namespace {

// Bytes read and sent per pass: 256 << 10 = 262144.
constexpr size_t kBlock = size_t(256) << 10;

}  // namespace

std::string ScanFailureText(const RunState& s, const ClamdResult& r) {
  switch (r.Status) {
    case ClamdStatus::Timeout:
      return r.Detail + " ([scan] timeout = " + std::to_string(s.Ini.ScanTimeoutSeconds) + " s)";
    case ClamdStatus::SizeLimit:
      return r.Detail + " (the upload is larger than the daemon's StreamMaxLength)";
    default: return r.Detail;
  }
}

// Drops a finding that a finding of the same signature inside it explains:
// the daemon unpacks a ZIP and finds in it what the member's own stream found.
void DropEnclosingFindings(ScanOutcome& scan, const std::string& uploadName) {
  // Each finding is compared with the full list, not with what is kept so far, so the order of the
  // findings doesn't matter and of a nested chain only the innermost stays. With one signature in
  // "A.ZIP" and "A.ZIP -> B.COM", the first is dropped. The upload's own name is tested apart from
  // the prefix, because it may carry a directory that the nested paths leave out.
  std::vector<ScanFinding> kept;
  for (const ScanFinding& f : scan.Found) {
    bool inside = false;
    for (const ScanFinding& g : scan.Found)
      if (&g != &f && g.Signature == f.Signature && g.Member != uploadName &&
          (f.Member == uploadName || g.Member.starts_with(f.Member + " -> ")))
        inside = true;
    if (!inside) kept.push_back(f);
  }
  scan.Found.swap(kept);
}

UploadScan::UploadScan(RunState& s) : s_(s), members_(s) {
  if (!s.Ini.ScanOn) return;
  // Set ahead of the early returns below, so that Finish() still reports a scan that could not
  // start.
  active_ = true;
  s.Scan.AcceptOnFailure = s.Ini.ScanAcceptOnFailure;
  ClamdAddress address;
  std::string why;
  if (!ParseClamdAddress(s.Ini.ScanClamd, address, why)) {
    failure_ = "[scan] clamd = " + s.Ini.ScanClamd + ": " + why;
    return;
  }
  DosFile upload;
  if (FileError e = upload.Open(s.UploadName, OpenMode::Binary, Access::Read, Sharing::Shared);
      e != FileError::None) {
    failure_ = s.UploadName + ": " + FileErrorText(e) + ", not scanned";
    return;
  }
  // From here on an empty failure_ means that stream_ exists: when Begin or Send fails, the
  // constructor just returns and Finish() takes the reason from the stream's Result().
  stream_ = std::make_unique<ClamdStream>();
  if (!stream_->Begin(address, ClamdLimitsIn(s.Ini.ScanTimeoutSeconds, ScanStopAsked))) return;
  std::vector<unsigned char> block(kBlock);
  // File positions count from 1, so the second full block starts at 262145.
  int64_t pos = 1;
  for (;;) {
    size_t n = upload.ReadAt(pos, block.data(), block.size());
    if (n == 0) break;
    if (!stream_->Send(block.data(), n)) return;
    pos += int64_t(n);
  }
  // A failed read ends the loop as the end of the file does; only this test keeps a partly sent
  // upload from being completed with End().
  if (upload.ReadError() != FileError::None) {
    failure_ = s.UploadName + ": " + FileErrorText(upload.ReadError()) + ", not scanned whole";
    return;
  }
  (void)stream_->End();
}

// Defined here because unique_ptr needs the complete ClamdStream, which the header only declares.
UploadScan::~UploadScan() = default;

std::string UploadBaseName(const std::string& dosName) {
  std::string_view dir, last;
  SplitDosName(dosName, dir, last);
  return std::string(last);
}

std::string UploadScan::ArchivePath() const { return PrintableText(UploadBaseName(s_.UploadName)); }

void UploadScan::Finish() {
  if (!active_) return;
  // Cleared first, so a second call does nothing.
  active_ = false;
  members_.Finish();
  if (!failure_.empty()) {
    s_.Scan.NoteFailure(failure_);
  } else {
    ClamdResult r = stream_->Result();
    stream_.reset();
    switch (r.Status) {
      case ClamdStatus::Clean: s_.Scan.NoteClean(); break;
      case ClamdStatus::Found: s_.Scan.NoteFound(s_.UploadName, r.Detail); break;
      default: s_.Scan.NoteFailure(ScanFailureText(s_, r)); break;
    }
  }
  // Must follow the noting of the upload's own result, the finding most often explained by a
  // member's.
  DropEnclosingFindings(s_.Scan, s_.UploadName);
  // Chosen by the run's combined state, not by the reply on the upload alone.
  switch (s_.Scan.State) {
    case ScanState::Clean:
      LogLine(s_, " Virus scan (clamd): no virus found" +
                      (members_.Streams() == 0
                           ? std::string()
                           : " (the upload and " + std::to_string(members_.Streams()) +
                                 " decoded member" + (members_.Streams() == 1 ? "" : "s") + ")"));
      break;
    case ScanState::Infected:
      for (const ScanFinding& f : s_.Scan.Found)
        LogLine(s_, " *** VIRUS FOUND in " + f.Member + ": " + f.Signature);
      break;
    case ScanState::Failed:
      LogLine(s_, " *** Virus scan failed: " + s_.Scan.Failure +
                      (s_.Scan.AcceptOnFailure ? " - accepted unscanned ([scan] on_failure = accept)"
                                               : ""));
      break;
    case ScanState::Off: break;
  }
}

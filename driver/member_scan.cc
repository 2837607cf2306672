// See member_scan.h.
#include "driver/member_scan.h"

#include "driver/log.h"
#include "driver/signals.h"
#include "members/base/member_text.h"
#include "members/kinds/collect_context.h"
#include "scan/clamd_session.h"

// Streams each decoded member to the daemon and turns the answers into findings. Begin only
// remembers the path; the first non-empty Bytes opens the session if none was tried yet and starts
// a stream, so an empty member costs none. End closes the stream, and paths_ keeps each id's
// member until Finish reads the answers. Finish comes last: it clears on_, after which the sink
// methods do nothing.
bool ScanStopAsked() { return StopSignal() != 0; }

MemberScan::MemberScan(RunState& s) : s_(s), on_(s.Ini.ScanOn) {}

MemberScan::~MemberScan() = default;

// Called after each step that can fail; failedNoted_ lets just the first failure through, so later
// ones caused by it add no text.
void MemberScan::NoteSessionFailure() {
  if (failedNoted_ || session_ == nullptr || !session_->Failed()) return;
  failedNoted_ = true;
  const ClamdSession::Answer& f = session_->Failure();
  // The stream it names, else the one being sent when it failed.
  auto at = paths_.find(f.Id != 0 ? f.Id : id_);
  const std::string member = at != paths_.end() ? at->second : "";
  std::string text = f.Result.Detail;
  switch (f.Result.Status) {
    case ClamdStatus::Timeout:
      text += " ([scan] timeout = " + std::to_string(s_.Ini.ScanTimeoutSeconds) + " s)";
      break;
    case ClamdStatus::SizeLimit:
      text += " (the member " + PrintableText(member) + " is larger than the daemon's StreamMaxLength)";
      break;
    default:
      if (!member.empty()) text += " (streaming the member " + PrintableText(member) + ")";
      break;
  }
  s_.Scan.NoteFailure(text);
}

// opened_ is set before the attempt, so a bad address or refused connection is tried once per run.
// The first leaves session_ null, the second leaves it failed, and both make later calls return
// false.
bool MemberScan::StartStream() {
  if (!opened_) {
    opened_ = true;
    ClamdAddress address;
    std::string why;
    // A wrong address is told by the whole-upload scan, which holds the upload.
    if (!ParseClamdAddress(s_.Ini.ScanClamd, address, why)) return false;
    session_ = std::make_unique<ClamdSession>();
    if (!session_->Open(address, s_.Ini.ScanTimeoutSeconds, ScanStopAsked)) {
      NoteSessionFailure();
      return false;
    }
  }
  if (session_ == nullptr || session_->Failed()) return false;
  id_ = session_->BeginStream();
  if (id_ == 0) NoteSessionFailure();
  return id_ != 0;
}

void MemberScan::Begin(std::string_view path) {
  if (!on_) return;
  // A member still open here is ended with a reason, so its stream cannot run on into the next
  // member's bytes.
  if (!path_.empty() || id_ != 0) End("its decoder began another member");
  path_.assign(path);
  id_ = 0;
}

void MemberScan::Bytes(const unsigned char* data, size_t size) {
  if (!on_ || size == 0 || path_.empty()) return;
  if (id_ == 0) {
    if (session_ != nullptr && session_->Failed()) return;
    if (opened_ && session_ == nullptr) return;
    if (!StartStream()) return;
    ++streams_;
    // Recorded before the first Send, so that a failure in it can already be named by member.
    paths_[id_] = path_;
  }
  if (!session_->Send(data, size)) {
    NoteSessionFailure();
    return;
  }
  bytes_ += size;
}

void MemberScan::End(std::string_view why) {
  if (!on_) return;
  // A nonzero id_ comes only from BeginStream, so session_ is not null here.
  if (id_ != 0 && !session_->Failed() && !session_->EndStream()) NoteSessionFailure();
  if (!why.empty()) CoveredByUploadOnly(path_, why);
  path_.clear();
  id_ = 0;
}

void MemberScan::NotDecoded(std::string_view path, std::string_view why) {
  if (on_) CoveredByUploadOnly(path, why);
}

void MemberScan::CoveredByUploadOnly(std::string_view path, std::string_view why) {
  if (lines_ >= kMaxEntryLines) {
    ++linesHeld_;
    return;
  }
  ++lines_;
  LogLine(s_, " Virus scan of member " + PrintableText(path) + ": not decoded whole (" +
                  PrintableText(why) + ") - covered by the whole-upload scan only");
}

void MemberScan::Finish() {
  if (!on_) return;
  on_ = false;
  if (linesHeld_ > 0)
    LogLine(s_, " Virus scan: " + std::to_string(linesHeld_) +
                    " more members not decoded whole - covered by the whole-upload scan only");
  if (session_ == nullptr) return;
  (void)session_->Close();
  for (const ClamdSession::Answer& a : session_->TakeAnswers()) {
    if (a.Result.Status != ClamdStatus::Found) continue;
    auto at = paths_.find(a.Id);
    s_.Scan.NoteFound(at != paths_.end() ? PrintableText(at->second) : "a member", a.Result.Detail);
  }
  // Comes after Close, to catch a failure while the last answers were awaited, and before the
  // reset, because it reads session_.
  NoteSessionFailure();
  session_.reset();
}

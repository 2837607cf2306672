// What the virus scan of one upload came to, gathered over its streams (the
// whole upload, and each member the tester decodes): off (no [scan]),
// clean, infected (every finding: the member's path and the signature as
// the daemon named it), or failed (the daemon could not give an answer for
// every stream: the first reason is kept). A finding outweighs a failure:
// an upload with one is declined whatever else went wrong. Plain data.
#pragma once

#include <string>
#include <vector>

enum class ScanState : unsigned char { Off, Clean, Infected, Failed };

struct ScanFinding {
  std::string Member;     // the upload's name, or a member's nested path
  std::string Signature;  // as the daemon reported it
};

struct ScanOutcome {
  ScanState State = ScanState::Off;
  std::vector<ScanFinding> Found;
  std::string Failure;       // why, when a stream failed (the first reason)
  bool AcceptOnFailure = false;  // [scan] on_failure = accept: a failure does not hold

  void NoteClean() {
    if (State == ScanState::Off) State = ScanState::Clean;
  }
  void NoteFound(std::string member, std::string signature) {
    Found.push_back({std::move(member), std::move(signature)});
    State = ScanState::Infected;
  }
  void NoteFailure(std::string why) {
    if (Failure.empty()) Failure = std::move(why);
    if (State != ScanState::Infected) State = ScanState::Failed;
  }
  // The upload must not be accepted: infected, or failed without the accept choice.
  bool Declines() const { return State == ScanState::Infected; }
  bool Holds() const { return State == ScanState::Failed && !AcceptOnFailure; }
};

// See run.h.
#include "driver/run.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "dos/host_path.h"
#include "dos/services.h"
#include "dos/work_dir.h"
#include "driver/assess.h"
#include "driver/collect.h"
#include "driver/command_line.h"
#include "driver/config.h"
#include "driver/log.h"
#include "driver/open_indexes.h"
#include "driver/recheck.h"
#include "driver/scan_verdict.h"
#include "driver/signals.h"
#include "driver/update_index.h"
#include "driver/virus_scan.h"
#include "index/btree.h"
#include "members/archive_kinds.h"
#include "members/base/member_text.h"
#include "members/decode/decode_budget.h"

namespace {
constexpr uint64_t kTesterMapLimit = uint64_t(4) << 20;
}  // namespace

const char* const kTitleLine = "morq - upload tester for PCBoard file areas";

namespace {

uint32_t SecondsSinceMidnight() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

// Opens the log (and in test mode the test output) and writes the separator.
bool OpenRunFiles(RunState& s) {
  Access rw = s.ShareLoaded ? Access::ReadWrite : Access::Default;
  Sharing shared = s.ShareLoaded ? Sharing::Shared : Sharing::Default;
  if (s.Mode == RunMode::Test) {
    FileError e = s.TestOut.Open("MORQ-TST.OUT", OpenMode::Append, rw, shared);
    if (e != FileError::None) return NoteFileFailure(s, e, "MORQ-TST.OUT"), false;
  }
  FileError e = s.Log.Open(s.LogFile, OpenMode::Append, rw, shared);
  if (e != FileError::None) return NoteFileFailure(s, e, s.LogFile), false;
  LogLine(s, std::string(75, '-'));
  LogSettingsWarnings(s);
  LogAllowedDupsWarning(s);
  return !s.Failed();
}

// Fills the member table from the upload, handing the members it decodes
// to the scan's sink; false when the run ends here.
bool Collect(RunState& s, UploadScan& scan) {
  RunLogSink sink(s);
  DecodeBudget budget(s.Ini.Limits);
  CollectContext ctx{s.Table, sink, s.UploadName, s.ShareLoaded};
  ctx.Kinds = KindsFromWords(s.Ini.Formats, nullptr);
  ctx.Budget = &budget;
  ctx.Verify = s.Ini.Verify;
  if (MemberSink* members = scan.Members()) ctx.Scan = MemberTap(members, scan.ArchivePath());
  const bool listed = CollectUploadMembers(ctx, s.Mode == RunMode::Upload);
  s.UncheckedArchives = ctx.Unchecked;
  if (!ctx.Held.empty() && !s.Failed()) s.FileFailure = ctx.Held;
  if (!listed) return false;
  return !s.Failed();
}

// From the open indexes on: the run files, the upload, the collection and
// the assessment. True when the run reached a verdict.
bool AssessUploadFile(RunState& s) {
  if (!OpenRunFiles(s)) return false;
  if (FileExists(s.UploadName) == 0) {
    ConsoleLine(s.UploadName + " NOT FOUND");
    return false;
  }
  if (s.ReReadRun) {
    ReReadTestOutput(s);
    return false;
  }
  // The daemon scans the upload while its members are collected.
  UploadScan scan(s);
  const bool listed = Collect(s, scan);
  scan.Finish();
  if (StopSignal() != 0) return false;
  if (!listed) {
    // An upload that cannot be listed still has its virus verdict.
    if (s.Failed() || !ScanStopsUpload(s)) return false;
    FinishScanStop(s, 0);
    return true;
  }
  // What the console holds so far goes out before any index lock is taken:
  // a console that cannot be written ends the run here (exit code 4), with
  // nothing indexed, and one that waits for its reader holds up no other run.
  NoteFileFailure(s, FlushConsole(), "standard output");
  if (s.Failed()) return false;
  AssessMembers(s);
  return true;
}

// One stopped process or hung disk must not stop every node: whichever front
// end runs the assessment (the tester, morq-hook), the index locks are waited
// for at most [index] lock_wait, then the run ends with exit code 5. And the
// lookups read through io_uring unless [index] io_uring says no.
void ApplyIndexSettings(const RunState& s) {
  BtreeLockWait(s.Ini.LockWaitSeconds);
  BtreeRingReads(s.Ini.IoUring);
}

void RunConfigured(RunState& s, std::string_view commandTail) {
  if (!ReadConfig(s)) return;
  ApplyIndexSettings(s);
  // Opened before the command line is read, as always; an index this user
  // may only read serves the runs that change nothing (ZTEST, check mode).
  if (!OpenIndexFiles(s, true)) return;
  SplitCommandLine(s, commandTail);
  if (IsCheckRun(s)) return CheckListing(s);
  if (s.Mode == RunMode::Upload && !RequireWritableIndexes(s)) return;
  ApplyPercentOverride(s);
  if (s.Mode == RunMode::None) {
    // The console and the exit code stay as they are; the sysop is told.
    (void)std::fprintf(stderr, "morq: unknown mode \"%s\" (UPLOAD or ZTEST): nothing was tested\n",
                       PrintableText(s.CommandWords[1]).c_str());
    return;
  }
  (void)AssessUploadFile(s);
}

void PrepareRun() {
  SeedSuffixes(SecondsSinceMidnight());
  // One run makes at most a few hundred lookups in each index: a small index
  // is read through a map, a large one with a positioned read per node,
  // which costs less than mapping its pages once and keeps memory small.
  BtreeMapLimit(kTesterMapLimit);
}

// Closes everything; an unexpected file failure is told on standard error
// and becomes kExitFileFailure.
void CloseRun(RunState& s) {
  if (StopSignal() != 0) {
    // Stopped from outside: nothing of the run is kept that a verdict
    // would stand on, and the work directory goes. A stop after the commit
    // changes nothing: the update is kept and stands on the verdict.
    (void)RemoveWorkDir("MORQ.TMP");
    const std::string stop = "stopped by signal " + std::to_string(StopSignal());
    if (s.UpdateKept)
      s.Warnings.push_back(stop + " after the index update was kept");
    else if (!s.Failed())
      s.FileFailure = stop;
  }
  CloseIndexes(s);
  for (DosFile* f : {&s.Dat, &s.Pth, &s.Log, &s.TestOut}) {
    if (!f->IsOpen()) continue;
    NoteFileFailure(s, f->Flush(), f->Name());
    f->Close();
  }
  // MORQ.SIZ's writes are the index update's, which flushes them and says
  // when that fails; closed here as well, so that nothing of the run waits
  // for its state to be freed.
  s.Siz.Close();
  // A console that cannot take the listing is a file failure like any other.
  NoteFileFailure(s, FlushConsole(), "standard output");
  if (s.Failed() && s.UpdateKept) {
    // Only what came after the commit can fail here (nothing is indexed
    // after an earlier failure): the verdict stands, the sysop is told.
    s.Warnings.push_back(s.FileFailure + " after the index update was kept");
    s.FileFailure.clear();
  }
  for (const std::string& w : s.Warnings) (void)std::fprintf(stderr, "morq: warning: %s\n", w.c_str());
  if (s.Failed()) {
    // Standard error is the last place to tell; a failure there changes nothing.
    (void)std::fprintf(stderr, "morq: %s\n", s.FileFailure.c_str());
    s.ExitCode = kExitFileFailure;
  }
}

}  // namespace

int FinishRun(RunState& s) {
  CloseRun(s);
  ExitWithCode(s.ExitCode);
  return RecordedExitStatus();
}

AssessmentOutcome AssessUpload(RunState& s) {
  // Every front end stops as the tester does: a signal ends the decoding,
  // rolls back the index update and lets the caller clean up after it.
  InstallStopHandlers();
  PrepareRun();
  ApplyIndexSettings(s);
  AssessmentOutcome out;
  if (OpenIndexFiles(s, s.Mode != RunMode::Upload)) out.Verdict = AssessUploadFile(s);
  CloseRun(s);
  out.ExitCode = s.ExitCode;
  return out;
}

int RunTester(std::string_view commandTail) {
  // One process per upload: the directories of the run's absolute names are
  // looked up once (dos/host_path.h).
  KeepResolvedDirectories(true);
  auto s = std::make_unique<RunState>();
  ConsoleLine(kTitleLine);
  ConsoleLine("Upload Test Module 1.61");
  ConsoleLine("");
  PrepareRun();
  // Without a configuration the run ends before anything is opened.
  if (!FindConfig(*s)) {
    if (FileError e = FlushConsole(); e != FileError::None) {
      (void)std::fprintf(stderr, "morq: %s: standard output\n", FileErrorText(e));
      ExitWithCode(kExitFileFailure);
    } else {
      ExitWithCode(0);
    }
    return RecordedExitStatus();
  }
  InstallStopHandlers();
  RunConfigured(*s, commandTail);
  const int code = FinishRun(*s);
  // Everything the run wrote is closed and flushed: its state (a few
  // thousand strings) is left to the process's end instead of being freed
  // piece by piece, which would only cost time. Held by a pointer that stays
  // reachable; a later run in the same process frees the one before.
  static RunState* finished = nullptr;
  delete finished;
  finished = s.release();
  return code;
}

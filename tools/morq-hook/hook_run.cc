// RunHook (hook_run.h): the run itself.
#include "tools/morq-hook/hook_run.h"

#include <csignal>
#include <cstdio>
#include <memory>

#include "driver/assess.h"
#include "driver/config.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "driver/reports.h"
#include "driver/run.h"
#include "members/base/member_text.h"
#include "driver/scan_verdict.h"
#include "tools/morq-hook/decline_action.h"
#include "tools/morq-hook/json_report.h"
#include "tools/morq-hook/node_dir.h"
#include "tools/morq-hook/upload_file.h"

namespace {

std::string LowerMark(const std::string& mark) {
  if (mark == kMarkDup) return "dup";
  if (mark == kMarkAd) return "ad";
  return "";
}

// What the assessment showed, taken before the index update empties the table.
struct Seen {
  std::vector<MemberReport> Members;
  int Total = 0;
  std::vector<std::string> ReasonLines;
};

void Capture(const RunState& s, Seen& seen) {
  seen.Total = s.Table.MemberCount();
  for (int i = 0; i < seen.Total; ++i) {
    const MemberRow& row = s.Table.Row(i);
    MemberReport m;
    // Every text printed for the host passes the files' printable rule.
    m.Name = PrintableText(TrimRight(row[kColName]));
    m.Crc = row[kColCrc];
    m.Date = row[kColDate];
    m.Mark = LowerMark(row[kColMark]);
    bool found = !row[kColExisting].empty();
    m.Exempt = found && m.Mark.empty() && Exempted(s, row);
    if (found) m.EarlierSource = PrintableText(row[kColExisting]);
    m.Size = s.Table.SizeOf(i);
    seen.Members.push_back(std::move(m));
  }
  seen.ReasonLines = DeclineReportLines(s, DupPercentOf(s.DupCount, seen.Total));
}

Outcome Classify(const AssessmentOutcome& a, const RunState& s) {
  if (a.ExitCode == kExitFileFailure || a.ExitCode == kExitIndexFailure) return Outcome::Error;
  if (s.Scan.Declines()) return Outcome::Infected;
  if (!a.Verdict) return Outcome::NoVerdict;
  switch (a.ExitCode) {
    case 0: return Outcome::Accepted;
    case 1: return Outcome::AcceptedWithDups;
    case 2: return Outcome::Declined;
    case 3: return Outcome::Declined100;
    default: return Outcome::Error;
  }
}

void FillScan(const ScanOutcome& scan, ScanReport& out) {
  out.On = scan.State != ScanState::Off;
  out.Result = scan.State == ScanState::Clean      ? "clean"
               : scan.State == ScanState::Infected ? "infected"
                                                   : "failed";
  for (const ScanFinding& f : scan.Found) out.Found.emplace_back(f.Member, f.Signature);
  out.Failure = scan.Failure;
  out.AcceptedUnscanned = scan.State == ScanState::Failed && scan.AcceptOnFailure;
}

int ExitCodeOf(const HookPlan& plan, Outcome o, int runCode) {
  int code = plan.Map[size_t(o)];
  if (code != kRunsOwnCode) return code;
  return runCode == kExitIndexFailure ? kExitIndexFailure : kExitFileFailure;
}

}  // namespace

void HookError(const std::string& text) {
  std::fprintf(stderr, "morq-hook: %s\n", PrintableText(text).c_str());
}

int RunHook(const HookOptions& o) {
  // Standard output belongs to the host (the reason, the JSON report): the
  // tester's console lines go to standard error.
  SetConsoleStream(stderr);
  // A copy into a full or limited quarantine must fail as a write, not kill the run.
  std::signal(SIGXFSZ, SIG_IGN);
  (void)StartDirectory();
  auto s = std::make_unique<RunState>();
  bool configFound = FindConfig(*s);
  bool configRead = configFound && ReadConfig(*s);
  HookPlan plan;
  std::string why;
  if (!MakePlan(o, s->Ini, configFound && configRead, plan, why)) {
    HookError(why);
    HookError("run with --help for the options");
    return kUsageError;
  }

  RunReport report;
  report.Upload = plan.UploadGiven;
  report.Test = plan.Test;
  report.Host = plan.Profile->Name;
  Outcome outcome = Outcome::Error;
  int runCode = kExitFileFailure;
  Seen seen;
  UploadFile upload;
  if (!configFound) {
    report.Error = s->ConfigPath + " not found";
  } else if (!configRead) {
    report.Error = "cannot read " + s->ConfigPath;
  } else if (!ResolveUpload(plan.UploadGiven, upload, why)) {
    report.Error = why;
  } else {
    NodeDir node;
    if (!node.Enter(plan.NodeDir, why)) {
      report.Error = why;
    } else {
      s->UploadName = upload.DosName;
      s->Mode = plan.Test ? RunMode::Test : RunMode::Upload;
      s->CallerOverride = plan.Caller;
      s->OnAssessed = [&seen](const RunState& st) { Capture(st, seen); };
      AssessmentOutcome a = AssessUpload(*s);
      node.Leave();
      outcome = Classify(a, *s);
      // An accept that stands on no identified member judged nothing (a
      // RAR whose every member stores only a BLAKE2 hash, an archive of
      // directories): the host hears "no verdict", never a plain accept.
      if (outcome == Outcome::Accepted && seen.Total == 0) outcome = Outcome::NoVerdict;
      // Nor is one that left nested archives unchecked for want of the
      // extractor (the log names it): they might have declined it.
      if ((outcome == Outcome::Accepted || outcome == Outcome::AcceptedWithDups) &&
          s->UncheckedArchives > 0) {
        outcome = Outcome::NoVerdict;
        HookError(std::to_string(s->UncheckedArchives) +
                  " nested archive(s) not checked: the extractor is missing (see the log; morq-index config)");
      }
      runCode = a.ExitCode;
      if (outcome == Outcome::Error)
        report.Error = s->FileFailure.empty() ? "index failure (see the log)" : s->FileFailure;
    }
  }
  if (!report.Error.empty()) HookError(report.Error);

  FillScan(s->Scan, report.Scan);
  const bool infected = outcome == Outcome::Infected;
  const bool declined =
      outcome == Outcome::Declined || outcome == Outcome::Declined100 || infected;
  // A held upload (the scan failed) is kept from the host like one without a
  // verdict: where the host ignores the exit code, it goes to the quarantine.
  const bool held = outcome == Outcome::Error && s->Scan.Holds();
  if (infected || held) seen.ReasonLines = ScanFailLines(*s);
  if (outcome != Outcome::Error) {
    report.MembersTotal = seen.Total;
    report.Duplicates = s->DupCount;
    report.Percent = s->DupPercent;
    report.Members = std::move(seen.Members);
  }
  int code = ExitCodeOf(plan, outcome, runCode);
  if (!plan.Test &&
      (declined || ((outcome == Outcome::NoVerdict || held) && plan.ActOnNoVerdict))) {
    std::string where;
    switch (ApplyDeclineAction(plan.Action, upload.HostPath, plan.QuarantineDir, where, why)) {
      case ActionResult::Done:
        report.Action = plan.Action == DeclineAction::Delete ? "deleted" : "moved";
        report.MovedTo = where;
        break;
      case ActionResult::Skipped: break;
      case ActionResult::Failed:
        report.Error = why + "; the upload is kept where it is";
        HookError(report.Error);
        code = ExitCodeOf(plan, Outcome::Error, runCode);
        break;
    }
  }
  if ((declined || held) && plan.Reason == ReasonChannel::Stdout) {
    for (const std::string& line : seen.ReasonLines) {
      const std::string text = PrintableText(line);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
  }
  if (plan.Json) {
    report.Result = outcome;
    report.ExitCode = code;
    if (!WriteReport(ReportText(report), plan.JsonFile, why)) {
      HookError(why);
      code = ExitCodeOf(plan, Outcome::Error, runCode);
    }
  }
  return code;
}

// MakePlan (hook_run.h): the options over the host profile's defaults.
#include <algorithm>
#include <cstdlib>

#include "tools/morq-hook/hook_run.h"

namespace {

// The comma expressions set the field and return true. A bare "json=" is refused, and a FILE that
// cannot be made absolute falls through to the same message.
bool ReadReport(const std::string& v, HookPlan& plan, std::string& why) {
  if (v == "json") return plan.Json = true, true;
  if (v.rfind("json=", 0) == 0 && v.size() > 5) {
    plan.Json = true;
    plan.JsonFile = AbsoluteHostPath(v.substr(5));
    if (!plan.JsonFile.empty()) return true;
  }
  why = "--report takes json or json=FILE, not \"" + v + "\"";
  return false;
}

bool ReadOnDecline(const std::string& v, HookPlan& plan, std::string& why) {
  if (v == "keep") return plan.Action = DeclineAction::Keep, true;
  if (v == "delete") return plan.Action = DeclineAction::Delete, true;
  if (v.rfind("move=", 0) == 0 && v.size() > 5) {
    plan.Action = DeclineAction::Move;
    plan.QuarantineDir = AbsoluteHostPath(v.substr(5));
    if (!plan.QuarantineDir.empty()) return true;
  }
  why = "--on-decline takes keep, delete or move=DIR, not \"" + v + "\"";
  return false;
}

// For glFTPd, NAME "a.zip" and DIR "/site/in" give "/site/in/a.zip"; a NAME holding a slash is
// refused, and a CRC is accepted but not used.
bool ReadUploadWords(const std::vector<std::string>& words, bool glftpd, HookPlan& plan,
                     std::string& why) {
  if (glftpd) {
    // glFTPd's post_check words: the file's name, its directory, its CRC.
    if (words.size() < 2 || words.size() > 3 || words[0].empty() ||
        words[0].find('/') != std::string::npos) {
      why = "the glftpd host takes post_check's words NAME DIR [CRC]";
      return false;
    }
    plan.UploadGiven = words[1] + (words[1].ends_with('/') ? "" : "/") + words[0];
    return true;
  }
  if (words.size() != 1 || words[0].empty()) {
    why = "one FILE is needed";
    return false;
  }
  plan.UploadGiven = words[0];
  return true;
}

}  // namespace

// Profile defaults go in first and options over them, so the order of the steps matters. After a
// false return the plan may be half filled and must not be used.
bool MakePlan(const HookOptions& o, const Settings& ini, bool configFound, HookPlan& plan,
              std::string& why) {
  plan = HookPlan{};
  const HostProfile* named = nullptr;
  if (o.Host) {
    named = FindProfile(*o.Host);
    if (!named) return why = "unknown host \"" + *o.Host + "\" (one of " + ProfileNames() + ")", false;
  } else if (!ini.HookHost.empty()) {
    named = FindProfile(ini.HookHost);
    if (!named)
      return why = ini.Path + ": [hook] host \"" + ini.HookHost + "\" is unknown (one of " +
                   ProfileNames() + ")",
             false;
  }
  const HostProfile& p = named ? *named : DefaultProfile();
  plan.Profile = &p;
  plan.Map = p.Map;
  // Without a named host, "7,1,2,3,9" sets the no-verdict code to 7, the accepted one; under
  // glftpd it stays 2. Infected becomes 2 in both cases, from the third code.
  if (o.ExitMapText && !ParseExitMap(*o.ExitMapText, p.Map, named == nullptr, plan.Map, why))
    return why = "--exit-map " + *o.ExitMapText + ": " + why, false;
  if (o.Report && !ReadReport(*o.Report, plan, why)) return false;
  // A given --report replaces the profile's default, so json=FILE leaves standard output free for
  // the reason.
  if (!o.Report && p.JsonOnStdout) plan.Json = true;
  plan.Reason = p.Reason;
  if (o.Reason) {
    if (*o.Reason == "stdout") plan.Reason = ReasonChannel::Stdout;
    else if (*o.Reason == "none") plan.Reason = ReasonChannel::None;
    else return why = "--reason takes stdout or none, not \"" + *o.Reason + "\"", false;
  }
  // Only one of the two can have standard output: an explicit --reason stdout is an error, while a
  // reason that is merely the profile's default gives way to the report.
  if (plan.Json && plan.JsonFile.empty() && plan.Reason == ReasonChannel::Stdout) {
    if (o.Reason) return why = "--reason stdout and the JSON report both want standard output", false;
    plan.Reason = ReasonChannel::None;
  }
  if (o.OnDecline) {
    if (!ReadOnDecline(*o.OnDecline, plan, why)) return false;
  } else if (p.QuarantineFromIni && configFound) {
    if (ini.HookQuarantine.empty())
      return why = std::string("the ") + p.Name +
                   " host needs a quarantine: [hook] quarantine in MORQ.INI or --on-decline",
             false;
    if (!ReadOnDecline("move=" + ini.HookQuarantine, plan, why)) return false;
  }
  // With --on-decline keep or delete this is false, so an upload without a verdict may be moved
  // but is not deleted for it.
  plan.ActOnNoVerdict = p.QuarantineFromIni && plan.Action == DeclineAction::Move;
  if (!ReadUploadWords(o.Words, p.GlftpdWords, plan, why)) return false;
  if (o.Caller) {
    plan.Caller = *o.Caller;
  } else if (p.CallerEnv) {
    std::string names = p.CallerEnv;
    for (size_t at = 0; at < names.size() && !plan.Caller;) {
      // The last name has no space after it, so npos is cut to the length: for "UPLOAD_VUSER
      // UPLOAD_USER" the ends are 12 and 24, and at = 25 stops the loop.
      size_t end = std::min(names.find(' ', at), names.size());
      const char* v = std::getenv(names.substr(at, end - at).c_str());
      // A variable that is set but empty counts as unset, and the next name is tried.
      if (v && *v) plan.Caller = v;
      at = end + 1;
    }
  }
  // If neither branch applies, NodeDir stays empty, which makes NodeDir::Enter create a private
  // directory.
  if (o.NodeDir) {
    plan.NodeDir = AbsoluteHostPath(*o.NodeDir);
    if (plan.NodeDir.empty()) return why = "--node-dir " + *o.NodeDir + " cannot be reached", false;
  } else if (p.NodeDirIsCwd) {
    plan.NodeDir = StartDirectory();
  }
  plan.Test = o.Test;
  return true;
}

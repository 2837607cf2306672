// See profiles.h.
#include "tools/morq-hook/profiles.h"

namespace {

constexpr int E = kRunsOwnCode;
constexpr ReasonChannel kNone = ReasonChannel::None;
constexpr ReasonChannel kOut = ReasonChannel::Stdout;

// pure-uploadscript names the virtual user (or the account's full name) and
// the owning account.
constexpr const char* kPureUser = "UPLOAD_VUSER UPLOAD_USER";

// Exit maps: accepted, with duplicates, declined, declined at 100 %, error, no verdict,
// infected (a decline too).
// Every host but PCBoard fails an upload on any code but 0; glFTPd deletes
// it for any code above 1, so its errors answer 1 (the file is kept).
constexpr HostProfile kProfiles[] = {
    //  name        A  D  X  F  E  U  I   reason json   quarantine glftpd caller env     node=cwd
    {"pcboard",    {0, 1, 2, 3, E, 0, 2}, kNone, false, false,     false, nullptr,       true},
    {"synchronet", {0, 0, 1, 1, 1, 1, 1}, kOut,  false, false,     false, nullptr,       false},
    {"mystic",     {0, 0, 1, 1, 1, 1, 1}, kNone, false, false,     false, nullptr,       false},
    {"wwiv",       {0, 0, 1, 1, 1, 1, 1}, kNone, false, false,     false, nullptr,       false},
    {"maximus",    {0, 0, 1, 1, 1, 1, 1}, kNone, false, false,     false, nullptr,       false},
    {"mbse",       {0, 0, 1, 1, 1, 1, 1}, kNone, false, false,     false, nullptr,       false},
    {"glftpd",     {0, 0, 2, 2, 1, 2, 2}, kOut,  false, false,     true,  "USER",        false},
    {"proftpd",    {0, 0, 1, 1, 1, 1, 1}, kOut,  false, true,      false, nullptr,       false},
    {"pureftpd",   {0, 0, 1, 1, 1, 1, 1}, kNone, false, true,      false, kPureUser,     false},
    {"enigma",     {0, 0, 1, 1, 2, 2, 1}, kNone, true,  false,     false, nullptr,       false},
};

// No host named: the tester's codes and its node files where it runs, as the
// pcboard row, but with the private node directory of every other host.
constexpr HostProfile kDefault = {
    "", {0, 1, 2, 3, E, 0, 2}, kNone, false, false, false, nullptr, false};

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

const HostProfile* FindProfile(std::string_view name) {
  for (const HostProfile& p : kProfiles)
    if (SameWord(name, p.Name)) return &p;
  return nullptr;
}

std::string ProfileNames() {
  std::string names;
  for (const HostProfile& p : kProfiles) names += (names.empty() ? "" : ", ") + std::string(p.Name);
  return names;
}

const HostProfile& DefaultProfile() { return kDefault; }

bool ParseExitMap(std::string_view text, const ExitMap& base, bool uFollowsA, ExitMap& out,
                  std::string& why) {
  ExitMap map = base;
  size_t count = 0, pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    std::string_view field = text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
    if (count == size_t(kOutcomeCount)) return why = "more than seven codes", false;
    if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != field.npos)
      return why = "\"" + std::string(field) + "\" is not a code 0-255", false;
    int v = std::stoi(std::string(field));
    if (v > 255) return why = "\"" + std::string(field) + "\" is not a code 0-255", false;
    map[count++] = v;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (count < 5) return why = "five to seven codes are needed (A,D,X,F,E[,U[,I]])", false;
  if (count == 5 && uFollowsA) map[size_t(Outcome::NoVerdict)] = map[size_t(Outcome::Accepted)];
  if (count < 7) map[size_t(Outcome::Infected)] = map[size_t(Outcome::Declined)];
  out = map;
  return true;
}

const char* OutcomeWord(Outcome o) {
  switch (o) {
    case Outcome::Accepted: return "accepted";
    case Outcome::AcceptedWithDups: return "accepted-with-duplicates";
    case Outcome::Declined: return "declined";
    case Outcome::Declined100: return "declined-100";
    case Outcome::Infected: return "infected";
    case Outcome::Error:
    case Outcome::NoVerdict: break;
  }
  return "none";
}

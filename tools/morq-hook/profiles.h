// Host profiles of morq-hook: one row per host with the defaults it sets for
// the other options (exit map, reason channel, JSON on standard output, the
// quarantine of MORQ.INI, how the file and the caller are given, where the
// node files go). Any option given on the command line wins over its row.
// Also the exit map: seven codes for the seven outcomes of a run.
#pragma once

#include <array>
#include <string>
#include <string_view>

// What a run came to, in the order of --exit-map.
enum class Outcome : int {
  Accepted = 0,          // no duplicates
  AcceptedWithDups = 1,  // duplicates below the maximum percentage
  Declined = 2,
  Declined100 = 3,
  Error = 4,             // the run could not be made (configuration, index, file)
  NoVerdict = 5,         // missing upload, or an archive that could not be listed
  Infected = 6,          // declined: the virus scan found a signature
};
constexpr int kOutcomeCount = 7;

// Exit code per outcome; kRunsOwnCode for Error means the run's own code (4 or 5).
constexpr int kRunsOwnCode = -1;
using ExitMap = std::array<int, kOutcomeCount>;

enum class ReasonChannel { None, Stdout };

struct HostProfile {
  const char* Name;
  ExitMap Map;
  ReasonChannel Reason;
  bool JsonOnStdout;       // the report on standard output, and nothing else there
  bool QuarantineFromIni;  // --on-decline move=[hook] quarantine, also for no verdict
  bool GlftpdWords;        // the words are NAME DIR [CRC]; the file is DIR/NAME
  const char* CallerEnv;   // variables with the caller's name, the first set wins, or null
  bool NodeDirIsCwd;       // node files in the current directory (the host's node)
};

// The row of a host name (case-insensitive), or null.
const HostProfile* FindProfile(std::string_view name);

// The comma-separated names of every profile, for messages.
std::string ProfileNames();

// The row used when no host is named: the tester's own codes.
const HostProfile& DefaultProfile();

// Reads "A,D,X,F,E[,U[,I]]" (each 0-255) over `base`: five values keep base's U,
// or A when `uFollowsA` (no profile was named); without I, I is the X given.
// False with the reason.
[[nodiscard]] bool ParseExitMap(std::string_view text, const ExitMap& base, bool uFollowsA,
                                ExitMap& out, std::string& why);

// The outcome's word in the report ("accepted", ..., "none"); Error gives "none".
const char* OutcomeWord(Outcome o);

// Settings beyond MORQ.CFG's positional lines: MORQ.INI beside MORQ.CFG,
// found the same way (case-insensitively, beside the program or in
// MORQ_HOME), INI sections with named keys, read with inih. Without the file
// every setting keeps its default, which is what a run did before the file
// existed. An unknown key or a value that does not read is one warning
// (file, line, key) and the default; the file itself never ends a run.
// Used by the tester, morq-index and morq-hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "members/decode/decode_limits.h"

struct Settings {
  bool Present = false;  // MORQ.INI was found and read
  std::string Path;      // the DOS name it was looked for under

  // [members]
  std::vector<std::string> Formats;  // archive kinds to open besides ZIP, lower-cased words
  bool Verify = false;               // decompress every ZIP member and check its CRC

  // [limits]
  DecodeLimits Limits;

  // [index]
  bool PowerLoss = false;          // the same as MORQ.CFG's eighth line "Y"
  // Longest wait for an index lock. Each of a run's few lock waits stays
  // well below the shortest limit a host puts on a whole run (ENiGMA's 60 s).
  uint32_t LockWaitSeconds = 20;
  // The batched lookups may read many nodes in one call through io_uring.
  bool IoUring = true;

  // [hook]: defaults of morq-hook.
  std::string HookHost;
  std::string HookQuarantine;

  // [scan]: every upload scanned by ClamAV's daemon; on when the section has
  // any key, so that a misspelt key never turns the scan off unnoticed.
  bool ScanOn = false;
  std::string ScanClamd = "/run/clamav/clamd.ctl";  // socket path or loopback HOST:PORT
  uint32_t ScanTimeoutSeconds = 30;                 // per scan, connect to reply
  bool ScanAcceptOnFailure = false;                 // on_failure = accept (default hold)

  // One line per key that was not used: "MORQ.INI line 4: [members] fromats: unknown key".
  std::vector<std::string> Warnings;
};

// The DOS name of MORQ.INI beside the given MORQ.CFG name.
std::string SettingsNameFor(std::string_view configName);

// Reads the settings file `dosName` into `out` (defaults first). A missing
// file leaves the defaults with Present false. Each warning is also printed
// on standard error as "morq: <warning>". False only when the file exists
// and cannot be read (the reason is in Warnings).
[[nodiscard]] bool LoadSettings(std::string_view dosName, Settings& out);

// Parses settings text (for tests and the fuzz target); `fileLabel` names
// the file in warnings. Never prints.
void ParseSettingsText(std::string_view text, std::string_view fileLabel, Settings& out);

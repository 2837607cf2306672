// See scan_check.h.
#include "tools/morq-index/scan_check.h"

#include "scan/clamd_client.h"

// Appends the [scan] part of the report to two lists the caller owns: `lines` is shown, and a
// daemon that gives no answer also adds to `warnings`. With scanning off a single line is added;
// otherwise the clamd address, the timeout and the failure rule follow in that order, whatever
// came of the address.
void ScanCheckLines(const Settings& ini, std::vector<std::string>& lines,
                    std::vector<std::string>& warnings) {
  if (!ini.ScanOn) {
    lines.push_back("  [scan] (no key: uploads are not scanned for viruses)");
    return;
  }
  const std::string failing = ini.ScanAcceptOnFailure ? "every upload would be accepted unscanned"
                                                      : "every upload would be held";
  ClamdAddress address;
  std::string why;
  if (!ParseClamdAddress(ini.ScanClamd, address, why)) {
    lines.push_back("  [scan] clamd = " + ini.ScanClamd);
    // MORQ.INI's own warning has said why.
  } else {
    ClamdResult ping = ClamdPing(address, ClamdLimitsIn(ini.ScanTimeoutSeconds));
    // VERSION is asked only after a clean ping. Otherwise the ping's own result is copied, so one
    // test below covers both steps.
    ClamdResult version = ping.Status == ClamdStatus::Clean
                              ? ClamdVersion(address, ClamdLimitsIn(ini.ScanTimeoutSeconds))
                              : ping;
    if (version.Status == ClamdStatus::Clean) {
      lines.push_back("  [scan] clamd = " + ini.ScanClamd + " (answers: " + version.Detail + ")");
    } else {
      lines.push_back("  [scan] clamd = " + ini.ScanClamd + " (no answer)");
      warnings.push_back("[scan] " + version.Detail + ": " + failing);
    }
  }
  lines.push_back("  [scan] timeout = " + std::to_string(ini.ScanTimeoutSeconds));
  lines.push_back(std::string("  [scan] on_failure = ") +
                  (ini.ScanAcceptOnFailure ? "accept" : "hold"));
}

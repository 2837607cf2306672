// See scan_verdict.h.
#include "driver/scan_verdict.h"

#include "driver/log.h"
#include "driver/reports.h"
#include "driver/virus_scan.h"
#include "dos/dir_ops.h"

// Declines() and Holds() both keep an upload out; where the two outcomes must differ, the
// functions below test Declines() first and treat the rest as a hold.
bool ScanStopsUpload(const RunState& s) { return s.Scan.Declines() || s.Scan.Holds(); }

std::vector<std::string> ScanFailLines(const RunState& s) {
  std::vector<std::string> lines{""};
  if (s.Scan.Declines()) {
    lines.push_back(" Upload declined: a virus was found.");
    for (const ScanFinding& f : s.Scan.Found) {
      // A finding on the upload itself carries UploadName, so it is shown through UploadBaseName;
      // other names are printed as found.
      std::string member = f.Member == s.UploadName ? UploadBaseName(f.Member) : f.Member;
      lines.push_back(" " + member + ": " + f.Signature);
    }
  } else {
    lines.push_back(" Upload held: it could not be checked for viruses.");
    lines.push_back(" The sysop will look at it.");
  }
  return lines;
}

void FinishScanStop(RunState& s, int16_t dupVerdict) {
  const bool infected = s.Scan.Declines();
  LogLine(s, infected ? " Upload Declined: virus found." : " Upload Held: no virus scan.");
  if (s.Mode == RunMode::Upload) {
    (void)DeleteFile(0, "PCBPASS.TXT");
    WriteFailFile(s, ScanFailLines(s));
  }
  // An earlier file failure or an index failure code outranks the scan's verdict, so neither is
  // overwritten.
  if (s.Failed() || s.ExitCode == kExitIndexFailure) return;
  if (infected) {
    s.ExitCode = dupVerdict == 3 ? 3 : 2;
  } else {
    // A hold sets no ExitCode here; the text makes Failed() true.
    s.FileFailure = "virus scan failed (" + s.Scan.Failure + "); the upload is held";
  }
}

// morq-hook: the tester for hosts other than PCBoard's batch interface.
// Parses the command line and hands it to RunHook (hook_run.h).
#include <CLI/CLI.hpp>

#include "tools/morq-hook/hook_run.h"

// Binds each command-line option to a field of one HookOptions object, parses, and passes the
// filled object to RunHook, whose result becomes the exit status. Parsing only stores the texts;
// their values are checked later, when the plan is made, so a bad exit map is not noticed here.
// Only FILE is required, and it collects several words because one host passes a name, a directory
// and a CRC.
int main(int argc, char** argv) {
  CLI::App app{
      "morq-hook - test one upload for a BBS or FTP host: the tester's assessment, reports and\n"
      "index update, with the host's exit codes, a JSON report and a decline action."};
  app.set_version_flag("--version", "morq-hook " MORQ_VERSION);
  HookOptions o;
  app.add_option("--host", o.Host,
                 "host profile: pcboard, synchronet, mystic, wwiv, maximus, mbse, glftpd, "
                 "proftpd, pureftpd, enigma (defaults of the options below)");
  app.add_option("--caller", o.Caller, "the caller's name (wins over PCBOARD.SYS)");
  app.add_option("--node-dir", o.NodeDir,
                 "where PCBFAIL.TXT, MORQ-DEL.LST, MORQ-TST.OUT and MORQ.TMP go "
                 "(default: a private directory, removed afterwards)");
  app.add_flag("--test", o.Test, "assess and log only, as ZTEST: no index update, no decline action");
  app.add_option("--exit-map", o.ExitMapText,
                 "exit codes A,D,X,F,E[,U]: accepted, with duplicates, declined, declined 100 %, "
                 "error, no verdict");
  app.add_option("--report", o.Report, "json (standard output) or json=FILE");
  app.add_option("--reason", o.Reason, "stdout: the decline report's lines on standard output; none");
  app.add_option("--on-decline", o.OnDecline, "keep, delete or move=DIR (a quarantine directory)");
  app.add_option("FILE", o.Words, "the upload (glftpd: post_check's NAME DIR [CRC])")->required();
  app.footer(
      "Exit status: the host's map (see --exit-map and the manual page); 1 for a usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the error message. Help and version give 0; the
    // library's various error codes are all folded into kUsageError, so scripts see a single
    // value.
    int code = app.exit(e);
    return code == 0 ? 0 : kUsageError;
  }
  return RunHook(o);
}

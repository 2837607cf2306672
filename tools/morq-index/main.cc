// morq-index: the sysop's companion to the tester. Parses the command line
// and hands each subcommand to its file.
#include <CLI/CLI.hpp>

#include "index/btree.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/tool_index.h"

// Declares the options and subcommands with CLI11, lets the parser fill local variables, and runs
// the one subcommand named; what its Run function returns is the exit status. The parser keeps
// references to these variables, so each is declared before the option bound to it and lives until
// main returns. Rules that join several arguments of remove and rebuild are tested after the
// parse, and their errors leave through app.exit like the parser's own.
int main(int argc, char** argv) {
  CLI::App app{
      "morq-index - build, import, check and inspect the tester's duplicate index.\n"
      "The index directory comes from MORQ.CFG beside the program (or in MORQ_HOME), or from "
      "--index-dir; the archive kinds and limits from MORQ.INI beside MORQ.CFG, or from --ini."};
  app.set_version_flag("--version", "morq-index " MORQ_VERSION);
  // Exactly one subcommand must be given, so at most one of the tests after the parse holds and
  // their order does not matter.
  app.require_subcommand(1);
  ToolOptions options;
  // These three belong to the main app and fallthrough is not turned on, so they stand before the
  // subcommand's name: morq-index --index-dir DIR stats.
  app.add_option("--index-dir", options.IndexDir,
                 "index directory (MORQ.NDX, MORQ.DAT, MORQ.PTH, MORQ-BBA.NDX); wins over MORQ.CFG");
  app.add_option("--config", options.ConfigPath, "MORQ.CFG to read instead of the program's own");
  app.add_option("--ini", options.IniPath,
                 "MORQ.INI to read instead of the one beside MORQ.CFG (archive kinds, limits); "
                 "read with --index-dir too");

  std::vector<std::string> adFiles, areas;
  std::string what;
  auto* addAds = app.add_subcommand("add-ads", "add the CRC-32 of files (or of their members) "
                                               "to the advertisement index MORQ-BBA.NDX");
  addAds->add_option("FILE", adFiles, "advertisement files, ZIPs or self-extracting archives")
      ->required();
  auto* import = app.add_subcommand("import", "enter every file of file areas into the main index, "
                                              "as uploads would be entered");
  import->add_option("DIR", areas, "file-area directories, walked recursively")->required();
  auto* check = app.add_subcommand("check", "verify both indexes and the data files; exit 0 when "
                                            "sound, 1 when damaged");
  auto* find = app.add_subcommand("find", "show the index entries for a CRC or for a file's members");
  find->add_option("CRC|FILE", what, "8 hexadecimal digits, or a file")->required();
  auto* stats = app.add_subcommand("stats", "counts, depth, fill and sizes of the index files");
  auto* config = app.add_subcommand(
      "config", "every setting of MORQ.CFG, MORQ.INI and MORQ.ADN as the tester reads it, with a "
                "warning per suspicious line; exit 0 clean, 1 warnings, 2 no configuration");
  RemoveRequest removeRequest;
  auto* remove = app.add_subcommand(
      "remove", "take entries out of the index: every key of each CRC, of each member of each file "
                "(--file), or of an upload (--source); exit 0 removed, 1 nothing matched");
  // Not marked required, because a removal by --source has no such arguments; that something was
  // given at all is tested after the parse.
  remove->add_option("CRC|FILE", removeRequest.Items, "8 hexadecimal digits each, or files with --file");
  remove->add_flag("--file", removeRequest.Files, "the arguments are files: remove their members' CRCs");
  remove->add_option("--source", removeRequest.Sources,
                     "the upload as the log names it (e.g. D:\\UP\\NEW.ZIP): remove its entries");
  remove->add_flag("--ads", removeRequest.Ads, "work on the advertisement index MORQ-BBA.NDX");
  remove->add_flag("--dry-run", removeRequest.DryRun, "list what would be removed, change nothing");
  bool pruneDry = false, rebuildAds = false;
  std::vector<std::string> rebuildFiles;
  auto* prune = app.add_subcommand(
      "prune", "remove the entries whose source file no longer exists (sources that cannot be "
               "resolved are kept); exit 0 removed, 1 nothing matched");
  prune->add_flag("--dry-run", pruneDry, "list what would be removed, change nothing");
  auto* rebuild = app.add_subcommand(
      "rebuild", "make a sound MORQ.NDX from MORQ.DAT alone (or, with --ads, MORQ-BBA.NDX from "
                 "the files given); the new file replaces the old one only when complete");
  rebuild->add_flag("--ads", rebuildAds, "rebuild MORQ-BBA.NDX from the files given");
  // Not marked required either: a plain rebuild takes no files, one with --ads needs them.
  rebuild->add_option("FILE", rebuildFiles, "advertisement files, ZIPs or self-extracting archives");
  auto* compact = app.add_subcommand(
      "compact", "drop the records and texts no key points at and rewrite the three files packed");
  auto* sizes = app.add_subcommand(
      "sizes", "fill the unknown sizes of MORQ.SIZ (made when missing) from the records' source "
               "files that still exist, so that members match by CRC and size; exit 0 all filled, "
               "1 some left unknown");
  // The other values are CLI11's own codes, which start at 100 (105 for a validation error), so a
  // script can tell them from 0 to 2.
  app.footer(
      "Exit status: 0 done, 1 done in part (check: damage found; find: nothing found), 2 the\n"
      "command could not run; other values are command-line errors.");

  // The macro returns from main when the parse throws, which --help and --version do as well;
  // nothing below runs then, and no index has been touched.
  CLI11_PARSE(app, argc, argv);
  // The tool waits for a lock as long as it takes; whoever runs it is told.
  BtreeLockWaitNotice([](const std::string& path) {
    ToolError(path + " is locked by another run (a tester's update or another morq-index); waiting");
  });
  // The pointer is set in any case; the App it points to converts to true only when its subcommand
  // was on the command line.
  if (*remove) {
    RemoveRequest& r = removeRequest;
    // A removal by source stands alone: CRCs, --ads or --file beside it are refused rather than
    // ignored. Only --dry-run combines with it.
    if (!r.Sources.empty() && (!r.Items.empty() || r.Ads || r.Files))
      return app.exit(CLI::ValidationError("--source", "works on MORQ.NDX alone, without CRCs or files"));
    if (r.Sources.empty() && r.Items.empty())
      return app.exit(CLI::ValidationError("remove", "give CRCs, --file FILE..., or --source TEXT"));
    // Every CRC is tested before the command starts, so one mistyped argument among many stops the
    // run with nothing removed. With --file the items are paths and are not tested here.
    if (!r.Files)
      for (std::string& crc : r.Items)
        if (!ParseCrcText(crc))
          return app.exit(CLI::ValidationError("CRC", crc + " is not 8 hexadecimal digits"));
    return RunRemove(options, r);
  }
  if (*prune) return RunPrune(options, pruneDry);
  if (*rebuild) {
    // Equal values are the two wrong cases: --ads without files (true, true) and files without
    // --ads (false, false). The message is then chosen by the flag.
    if (rebuildAds == rebuildFiles.empty())
      return app.exit(CLI::ValidationError("rebuild", rebuildAds ? "--ads needs the files"
                                                                  : "files only with --ads"));
    return RunRebuild(options, rebuildAds, rebuildFiles);
  }
  if (*compact) return RunCompact(options);
  if (*sizes) return RunSizes(options);
  if (*addAds) return RunAddAds(options, adFiles);
  if (*import) return RunImport(options, areas);
  if (*check) return RunCheck(options);
  if (*find) return RunFind(options, what);
  if (*stats) return RunStats(options);
  if (*config) return RunConfig(options);
  // Not reached while each subcommand has its line above, since the parse demands one; a
  // subcommand added without such a line ends here with the failure status.
  return kToolFailed;
}

// End-to-end runs whose side files are not regular files (a FIFO as
// PCBFAIL.TXT, the log or MORQ-TST.OUT) or whose console is a full device:
// each ends at once with the file's name and the reason on standard error and
// exit code 4, never with a hang or a verdict.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/driver/run_fixture.h"

namespace {

class SideFilesTest : public BoardTest {
 protected:
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  RunResult Upload(const std::string& name, const std::string& mode = "UPLOAD") const {
    return Run({"U:\\" + name, mode}, Drive());
  }
};

TEST_F(SideFilesTest, AFifoAsASideFileIsAFileFailureNotAHang) {
  struct Case {
    const char* what;
    std::string fifo;  // host path made a FIFO
    std::string mode;
    bool declined;     // the upload repeats the seed, so the run declines
  };
  const Case cases[] = {
      {"PCBFAIL.TXT", Node() + "/PCBFAIL.TXT", "UPLOAD", true},
      {"log", LogPath(), "UPLOAD", false},
      {"MORQ-TST.OUT", Node() + "/MORQ-TST.OUT", "ZTEST", false},
  };
  BoardConfig c;
  c.maxPercent = "10";
  WriteConfig(c);
  WriteNode("SEED.TXT", "seed\n");
  ASSERT_EQ(Upload("SEED.TXT").exitCode, 0);
  int n = 0;
  for (const Case& k : cases) {
    std::remove(k.fifo.c_str());
    ASSERT_EQ(mkfifo(k.fifo.c_str(), 0644), 0) << k.what;
    WriteNode("AGAIN.TXT", k.declined ? "seed\n" : "fresh " + std::to_string(n++) + "\n");
    RunResult r = Upload("AGAIN.TXT", k.mode);  // ctest's time limit ends a hang
    EXPECT_EQ(r.exitCode, 4) << k.what << r.err;
    EXPECT_NE(r.err.find("morq: Path/File access error: "), std::string::npos) << k.what << r.err;
    struct stat st{};
    EXPECT_TRUE(lstat(k.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << k.what;
    std::remove(k.fifo.c_str());
  }
}

// The same in the index directory: a FIFO as a journal (left there by
// mistake or malice) is refused at once, never waited on with the index
// lock held; the run is an index failure and the FIFO stays as it is.
TEST_F(SideFilesTest, AFifoInTheIndexDirectoryIsRefusedNotWaitedOn) {
  WriteConfig();
  WriteNode("SEED.TXT", "seed\n");
  ASSERT_EQ(Upload("SEED.TXT").exitCode, 0);
  const std::string fifo = IndexDir() + "/MORQ.JNL";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  RunResult r = Upload("SEED.TXT");  // ctest's time limit ends a hang
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_NE(r.err.find("MORQ.JNL: Invalid argument"), std::string::npos) << r.err;
  struct stat st{};
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST_F(SideFilesTest, DevNullTakesTheLogAndTheRunKeepsItsVerdict) {
  BoardConfig c;
  c.logFile = "/dev/null";
  WriteConfig(c);
  WriteNode("F.TXT", "f\n");
  RunResult r = Upload("F.TXT");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(SideFilesTest, AConsoleThatCannotBeWrittenGivesExitFour) {
  WriteConfig();
  WriteNode("F.TXT", "f\n");
  auto toFull = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", MORQ_BINARY});
    return RunProgram("/bin/sh", words, Drive());
  };
  RunResult r = toFull({"U:\\F.TXT", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("morq: Disk full: standard output"), std::string::npos) << r.err;
  // Found before the update: nothing was indexed, so the retry is no duplicate.
  EXPECT_EQ(Run({"U:\\F.TXT", "UPLOAD"}, Drive()).exitCode, 0);
  // Without a configuration the run says so on the console, which fails too.
  std::remove((Home() + "/MORQ.CFG").c_str());
  r = toFull({"U:\\F.TXT", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("morq: Disk full: standard output"), std::string::npos) << r.err;
}

}  // namespace

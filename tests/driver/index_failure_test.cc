// End-to-end: index failures a sysop must see. A lock held elsewhere is
// waited for at most [index] lock_wait, then exit 5 with a log line that says
// it waited; a write that fails anywhere in the update names the file and the
// reason on standard error, whichever file it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/driver/run_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

class IndexFailureTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  RunResult Upload(const std::string& name, const std::string& mode = "UPLOAD",
                   long fileSizeLimit = 0) const {
    return Run({"U:\\" + name, mode}, Drive(), fileSizeLimit);
  }
  void WriteIni(const std::string& text) const { dir().Write("home/MORQ.INI", text); }
};

TEST_F(IndexFailureTest, ALockHeldElsewhereIsWaitedForABoundedTime) {
  WriteIni("[index]\nlock_wait = 1\n");
  WriteNode("F.TXT", "f\n");
  ASSERT_EQ(Upload("F.TXT").exitCode, 0);  // makes the index files
  const std::string ndx = IndexDir() + "/MORQ.NDX";
  int holder = open(ndx.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);  // as `flock MORQ.NDX sleep 60` does
  WriteNode("G.TXT", "g\n");
  for (const char* mode : {"UPLOAD", "ZTEST"}) {
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = Upload("G.TXT", mode);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.exitCode, 5) << mode << r.err;
    EXPECT_LT(secs, 30.0) << mode;  // bounded (the wait is 1 s; a hang meets ctest's limit)
    std::string log = Log();
    const std::string want = "\r\n*Index locked by another process - waited 1 seconds\r\n";
    EXPECT_EQ(log.substr(log.size() - want.size()), want) << mode << log;
    EXPECT_NE(r.err.find("morq: Index locked by another process - waited 1 seconds: " + ndx +
                         ": held by another process"),
              std::string::npos)
        << mode << r.err;
  }
  // A lock let go within the wait: the run goes on to its verdict.
  WriteIni("[index]\nlock_wait = 20\n");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)flock(holder, LOCK_UN);
  });
  RunResult r = Upload("G.TXT");
  release.join();
  close(holder);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(IndexFailureTest, AWriteThatFailsInTheUpdateIsNamedOnStandardErrorEveryTime) {
  // An index of a few hundred entries, then uploads whose writes fail at
  // every size limit from the first byte of growth on: the journal, the
  // index, MORQ.DAT or MORQ.PTH meets the limit (RLIMIT_FSIZE: EFBIG, as a
  // full disk gives ENOSPC).
  ZipWriter seed;
  for (int i = 0; i < 300; ++i) seed.Add("S" + std::to_string(i) + ".TXT", "seed " + std::to_string(i));
  ASSERT_TRUE(seed.WriteTo(Node() + "/SEED.ZIP"));
  ASSERT_EQ(Upload("SEED.ZIP").exitCode, 0);
  int failed = 0, n = 0;
  // Limits from below the smallest file to past the largest one's growth.
  const long top = long(IndexFile("MORQ.DAT").size()) + 8000;
  for (long limit = 2000; limit < top; limit += 397, ++n) {
    ZipWriter up;
    for (int i = 0; i < 40; ++i)
      up.Add("M" + std::to_string(i) + ".TXT", "run " + std::to_string(n) + " member " + std::to_string(i));
    const std::string name = "UP" + std::to_string(n) + ".ZIP";
    ASSERT_TRUE(up.WriteTo(Node() + "/" + name));
    std::remove(LogPath().c_str());  // a short log (1.4 KB), below every limit
    RunResult r = Upload(name, "UPLOAD", limit);
    if (r.exitCode == 0) continue;
    ++failed;
    ASSERT_TRUE(r.exitCode == 4 || r.exitCode == 5) << limit << " " << r.exitCode;
    // Exit 5: the index library's host path and the system's reason; exit 4:
    // the data file's name and the DOS text of the failure.
    EXPECT_EQ(r.err.rfind("morq: ", 0), 0u) << limit << r.err;
    EXPECT_NE(r.err.find("MORQ."), std::string::npos) << limit << r.err;
    if (r.exitCode == 5) {
      EXPECT_NE(r.err.find(IndexDir() + "/MORQ."), std::string::npos) << limit << r.err;
    }
    EXPECT_NE(r.err.find(r.exitCode == 5 ? "File too large" : "Disk full: "), std::string::npos)
        << limit << r.err;
    // The log keeps its lines: the verdict, then the failure.
    std::string log = Log();
    EXPECT_NE(log.find(" NO DUPLICATES - Upload Accepted\r\n"), std::string::npos) << limit << log;
  }
  EXPECT_GT(failed, 3);
}

// An index that cannot be opened names the file and the system's reason on
// standard error in either mode, at start-up too; the console and the exit
// code stay as they were.
TEST_F(IndexFailureTest, AnIndexThatCannotBeOpenedIsNamedWithItsReason) {
  WriteNode("F.TXT", "f\n");
  struct Case {
    std::string indexDir, want;
  } cases[] = {
      {"X:\\IDX", "morq: Cannot open or Create BTREE: X:\\IDX\\MORQ.NDX: cannot be reached"},
      {dir().path() + "/nowhere", "/NOWHERE/MORQ.NDX: No such file or directory"},
  };
  for (const Case& c : cases) {
    BoardConfig cfg;
    cfg.indexDir = c.indexDir;
    WriteConfig(cfg);
    for (const char* mode : {"UPLOAD", "ZTEST"}) {
      RunResult r = Upload("F.TXT", mode);
      EXPECT_EQ(r.exitCode, 5) << mode << r.err;
      EXPECT_NE(r.out.find("*Cannot open or Create BTREE"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(c.want), std::string::npos) << mode << r.err;
    }
  }
}

// A mode word the tester does not know ends the run as always (exit 0,
// nothing on the console past the start lines), with one line on standard error.
TEST_F(IndexFailureTest, AnUnknownModeWordIsToldOnStandardError) {
  WriteNode("F.TXT", "f\n");
  for (const char* mode : {"UPLAOD", "TEST"}) {
    RunResult r = Upload("F.TXT", mode);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("F.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, std::string("morq: unknown mode \"") + mode + "\" (UPLOAD or ZTEST): nothing was tested\n");
  }
}

}  // namespace

// A tester told to stop while the external extractor works (PKUNZIP naming a
// slow script), and a run after a tester that was killed outright: the
// extractor dies with its process group, MORQ.TMP goes, nothing is indexed
// and the exit code is the file-failure one; the next run on the node finds
// its way clear.
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/driver/run_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

class StopSignalTest : public BoardTest {
 protected:
  std::vector<std::string> Env() const {
    return {"MORQ_DRIVE_U=" + Node(), "PKUNZIP=" + dir().path() + "/slow.sh"};
  }
  // A PKUNZIP that notes its process id and then writes without end.
  void WriteSlowExtractor() const {
    const std::string script = dir().path() + "/slow.sh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << dir().path() << "/EXTRACTOR.PID'\n"
                          << "while :; do echo data >> \"$2$3\"; sleep 0.01; done\n";
    chmod(script.c_str(), 0755);
  }
  // Waits (up to 10 s) until `name` exists in the fixture directory.
  bool WaitFor(const std::string& name) const {
    for (int i = 0; i < 1000; ++i) {
      if (dir().Exists(name) && !dir().Read(name).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Alive(pid_t pid) const { return kill(pid, 0) == 0; }
};

}  // namespace

TEST_F(StopSignalTest, StoppedDuringAnExtraction) {
  WriteConfig();
  WriteSlowExtractor();
  WriteNode("UP.ZIP", ZipWriter().Add("A.TXT", "a").Add("INNER.ZIP", ZipWriter().Add("B", "b").Build()).Build());
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    unlink((dir().path() + "/EXTRACTOR.PID").c_str());
    pid_t pid = Start({"U:\\UP.ZIP", "UPLOAD"}, Env());
    ASSERT_TRUE(WaitFor("EXTRACTOR.PID")) << sig;
    const pid_t extractor = pid_t(std::stol(dir().Read("EXTRACTOR.PID")));
    EXPECT_TRUE(NodeHas("MORQ.TMP"));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 4) << sig;
    EXPECT_FALSE(NodeHas("MORQ.TMP")) << sig;
    // The extractor's group was killed; it is gone within moments.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !Alive(extractor);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << sig;
    EXPECT_EQ(IndexFile("MORQ.DAT"), "") << "nothing indexed after signal " << sig;
  }
}

TEST_F(StopSignalTest, KilledRunLeavesNothingThatStopsTheNext) {
  WriteConfig();
  WriteSlowExtractor();
  WriteNode("UP.ZIP", ZipWriter().Add("A.TXT", "a").Add("INNER.ZIP", ZipWriter().Add("B", "b").Build()).Build());
  pid_t pid = Start({"U:\\UP.ZIP", "UPLOAD"}, Env());
  ASSERT_TRUE(WaitFor("EXTRACTOR.PID"));
  const pid_t extractor = pid_t(std::stol(dir().Read("EXTRACTOR.PID")));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(NodeHas("MORQ.TMP"));  // left behind by the killed run
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !Alive(extractor);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the extractor dies with the tester";

  // The next nested upload on the node lists all four members.
  RunResult r = Run({"U:\\UP.ZIP", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Log().find("Could not create MORQ.TMP"), std::string::npos);
  EXPECT_NE(IndexFile("MORQ.PTH").find("(INNER.ZIP) U:\\UP.ZIP"), std::string::npos) << Log();
  EXPECT_FALSE(NodeHas("MORQ.TMP"));
}

// A work directory that another live run holds cannot be had: the upload is
// held (exit 4, the reason on standard error, nothing indexed), never
// accepted on the members that could be read without it.
TEST_F(StopSignalTest, AWorkDirectoryThatCannotBeHadHoldsTheRun) {
  WriteConfig();
  WriteSlowExtractor();
  WriteNode("UP.ZIP", ZipWriter().Add("A.TXT", "a").Add("INNER.ZIP", ZipWriter().Add("B", "b").Build()).Build());
  WriteNode("MORQ.TMP/MORQ.OWN", "");
  const int held = open((Node() + "/MORQ.TMP/MORQ.OWN").c_str(), O_RDWR);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult r = Run({"U:\\UP.ZIP", "UPLOAD"}, Env());
  close(held);
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot make the work directory MORQ.TMP"), std::string::npos) << r.err;
  EXPECT_NE(Log().find("Could not create MORQ.TMP"), std::string::npos) << Log();
  EXPECT_EQ(IndexFile("MORQ.DAT"), "");
  EXPECT_TRUE(NodeHas("MORQ.TMP/MORQ.OWN"));  // the other run's stays
}

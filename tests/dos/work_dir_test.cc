// The work directory: made for this run, never taken from a live run, and
// taken over from a run that no longer exists.
#include "dos/work_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

TEST(WorkDir, LiveRunsKeepTheirsAndGoneRunsLoseTheirs) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // Another run on the node: it makes the directory and stays.
    char ok = MakeWorkDir("MORQ.TMP") == 0 ? '1' : '0';
    (void)write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  dir.Write("MORQ.TMP/1.ZIP", "the other run's file");
  EXPECT_EQ(MakeWorkDir("MORQ.TMP"), -1);
  RemoveLeftOverWorkDir("MORQ.TMP");
  EXPECT_EQ(dir.Read("MORQ.TMP/1.ZIP"), "the other run's file");

  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  ASSERT_EQ(MakeWorkDir("MORQ.TMP"), 0);
  EXPECT_TRUE(WorkDirMade());
  EXPECT_FALSE(dir.Exists("MORQ.TMP/1.ZIP"));
  EXPECT_EQ(MakeWorkDir("MORQ.TMP"), 0);  // already this run's
  EXPECT_EQ(RemoveWorkDir("MORQ.TMP"), 0);
  EXPECT_FALSE(WorkDirMade());
  EXPECT_FALSE(dir.Exists("MORQ.TMP"));
  close(ready[0]);
  close(ready[1]);
}

/*
 * Checks MakeDir, RemoveDir and DeleteFile against real directory trees built in a TempDir. Most
 * tests enter the tree with ScopedCwd so that relative DOS names resolve there, then compare both
 * the returned code and what is left on disk. Drive letters are given a meaning by pointing
 * MORQ_DRIVE_ variables at the temporary tree before the call.
 */
#include "dos/dir_ops.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string Cwd() { return std::filesystem::current_path().string(); }

}  // namespace

TEST(MakeDir, CreatesOnlyANewDirectory) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  EXPECT_EQ(MakeDir("MORQ.TMP"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/MORQ.TMP"));
  // The file is written for the sake of its parent: "LOWER" must then fail against the existing
  // "lower", as "morq.tmp" does against "MORQ.TMP", although a case-sensitive host would let both
  // exist.
  dir.Write("lower/x", "");
  const char* failing[] = {"MORQ.TMP", "morq.tmp", "LOWER", "NODIR\\SUB", ""};
  for (const char* name : failing) EXPECT_EQ(MakeDir(name), -1) << name;
}

TEST(RemoveDir, RemovesTreeWithProtectedEntriesButNeverFollowsLinks) {
  TempDir dir;
  dir.Write("outside/KEEP.TXT", "keep");
  dir.Write("work/MORQ.TMP/INNER.ZIP", "PK");
  dir.Write("work/MORQ.TMP/.hidden", "h");
  dir.Write("work/MORQ.TMP/RO.TXT", "r");
  dir.Write("work/MORQ.TMP/A/B/DEEP.TXT", "d");
  dir.Write("work/MORQ.TMP/A/RO2.TXT", "r");
  const std::string tmp = dir.path() + "/work/MORQ.TMP";
  chmod((tmp + "/RO.TXT").c_str(), 0444);
  chmod((tmp + "/A/RO2.TXT").c_str(), 0400);
  // Deleting DEEP.TXT needs write permission on B itself, so for an ordinary user the removal
  // succeeds only if the mode of B is changed first.
  chmod((tmp + "/A/B").c_str(), 0555);  // a read-only directory
  // One link leads to a directory and one to a file, at different depths. Both must go as links,
  // which the read of outside/KEEP.TXT at the end confirms.
  ASSERT_EQ(symlink((dir.path() + "/outside").c_str(), (tmp + "/A/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/outside/KEEP.TXT").c_str(), (tmp + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp + "/FIFO").c_str(), 0644), 0);

  ScopedCwd cwd(dir.path() + "/work");
  const std::string before = Cwd();
  EXPECT_EQ(RemoveDir("morq.tmp"), 0);
  EXPECT_EQ(Cwd(), before);
  EXPECT_FALSE(dir.Exists("work/MORQ.TMP"));
  EXPECT_TRUE(dir.Exists("work"));
  EXPECT_EQ(dir.Read("outside/KEEP.TXT"), "keep");
}

TEST(RemoveDir, RefusesWhatItMustNotRemove) {
  TempDir dir;
  dir.Write("outside/KEEP.TXT", "keep");
  dir.Write("drive/PCB/BOARD.DAT", "b");
  dir.Write("work/FILE.TXT", "f");
  dir.Write("work/HERE/X", "x");
  ASSERT_EQ(symlink((dir.path() + "/outside").c_str(), (dir.path() + "/work/LINK.TMP").c_str()), 0);
  setenv("MORQ_DRIVE_D", (dir.path() + "/drive").c_str(), 1);
  unsetenv("MORQ_DRIVE_Q");
  ScopedCwd cwd(dir.path() + "/work");
  const std::string before = Cwd();
  struct Case {
    std::string name;
    int16_t want;
  };
  // A name of 65 characters is refused with -1, while one of 64 is looked up and gives 259 because
  // nothing has that name. A plain file, a link and an unmapped drive give 259 too; a drive root,
  // "." and ".." give 261.
  const Case cases[] = {
      {"", -1},
      {std::string(65, 'A'), -1},
      {std::string(64, 'A'), 259},
      {"MISSING.TMP", 259},
      {"NODIR\\MORQ.TMP", 259},
      {"FILE.TXT", 259},
      {"LINK.TMP", 259},  // a link in place of the directory: its target survives
      {"Q:\\MORQ.TMP", 259},
      {"D:\\", 261},
      {"D:", 261},
      {"\\", 261},
      {".", 261},
      {"..", 261},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveDir(c.name), c.want) << c.name;
    EXPECT_EQ(Cwd(), before);
  }
  EXPECT_EQ(dir.Read("outside/KEEP.TXT"), "keep");
  EXPECT_TRUE(dir.Exists("work/LINK.TMP"));
  EXPECT_EQ(dir.Read("drive/PCB/BOARD.DAT"), "b");

  // The current directory, or a directory holding it, stays whole.
  {
    ScopedCwd inside(dir.path() + "/work/HERE");
    EXPECT_EQ(RemoveDir(dir.path() + "/work/HERE"), 272);
    EXPECT_EQ(RemoveDir(dir.path() + "/work"), 272);
  }
  EXPECT_EQ(dir.Read("work/HERE/X"), "x");
  // The root of D: was refused above, but a directory below it is removed with its contents.
  EXPECT_EQ(RemoveDir("D:\\PCB"), 0);
  EXPECT_FALSE(dir.Exists("drive/PCB"));
}

TEST(DeleteFile, PatternsFlagAndFailureCodes) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  dir.Write("A.TXT", "a");
  dir.Write("b.txt", "b");
  dir.Write("C.DOC", "c");
  dir.Write("RO.TXT", "r");
  chmod("RO.TXT", 0444);
  mkdir("S.TXT", 0755);  // a directory that the pattern matches
  dir.Write("outside/T.TXT", "t");
  symlink((dir.path() + "/outside/T.TXT").c_str(), "L.TXT");

  // Five entries match. The two plain files and the link go, while the read-only file and the
  // directory stay without turning the result into a failure.
  EXPECT_EQ(DeleteFile(0, "*.TXT"), 0);
  EXPECT_FALSE(dir.Exists("A.TXT"));
  EXPECT_FALSE(dir.Exists("b.txt"));
  EXPECT_FALSE(dir.Exists("L.TXT"));  // the link goes, its target stays
  EXPECT_EQ(dir.Read("outside/T.TXT"), "t");
  EXPECT_TRUE(dir.Exists("RO.TXT"));
  EXPECT_TRUE(dir.Exists("S.TXT"));
  EXPECT_TRUE(dir.Exists("C.DOC"));

  // Only a protected file matched: passed over, and still done.
  EXPECT_EQ(DeleteFile(0, "ro.txt"), 0);
  EXPECT_TRUE(dir.Exists("RO.TXT"));
  // With -1 in place of 0 as the first argument the read-only file is deleted as well.
  EXPECT_EQ(DeleteFile(-1, "RO.TXT"), 0);
  EXPECT_FALSE(dir.Exists("RO.TXT"));

  struct Case {
    const char* name;
    int16_t want;
  };
  // A plain name without a match gives 258 and a pattern without one gives 274. A directory part
  // that is missing, or is really a file, gives 259.
  const Case failing[] = {
      {"", -1},
      {"MISSING.TXT", 258},
      {"*.ZZZ", 274},
      {"S.TXT", 258},  // a directory is never a match
      {"NODIR\\X.TXT", 259},
      {"C.DOC\\X.TXT", 259},
  };
  for (const Case& c : failing) EXPECT_EQ(DeleteFile(-1, c.name), c.want) << c.name;
  EXPECT_TRUE(dir.Exists("S.TXT"));
  EXPECT_TRUE(dir.Exists("C.DOC"));
}

TEST(DeleteFile, DriveNamesAndLongNames) {
  TempDir dir;
  const std::string longDir(60, 'D');
  const std::string longName = longDir + "/" + std::string(70, 'N') + ".TXT";
  dir.Write("pcb/PCBPASS.TXT", "p");
  dir.Write(longName, "x");
  setenv("MORQ_DRIVE_E", dir.path().c_str(), 1);
  EXPECT_EQ(DeleteFile(0, "E:\\PCB\\PCBPASS.TXT"), 0);
  EXPECT_FALSE(dir.Exists("pcb/PCBPASS.TXT"));
  std::string dosLong = "E:\\" + longName;
  // The name has 3 + 60 + 1 + 70 + 4 = 138 characters and mixes both separators; it must be
  // neither cut short nor refused.
  ASSERT_GT(dosLong.size(), 98u);
  EXPECT_EQ(DeleteFile(0, dosLong), 0);
  EXPECT_FALSE(dir.Exists(longName));
}

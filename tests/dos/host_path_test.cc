/*
 * Checks how DOS names are turned into host paths, on real directory trees made afresh in a
 * TempDir by the tests that need files. Drive letters are mapped through MORQ_DRIVE_ environment
 * variables, and HostPath must then find entries whatever the case of the name given. Two tests
 * change a tree between look-ups, to show that a kept case index or a kept directory does not
 * outlive the change. Names that differ only in case stand side by side, so the temporary
 * directory must be on a case-sensitive file system.
 */
#include "dos/host_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos/dir_ops.h"
#include "tests/support/temp_dir.h"

TEST(HostPath, DriveMappingAndCaseInsensitiveComponents) {
  TempDir dir;
  mkdir((dir.path() + "/up").c_str(), 0755);
  std::ofstream(dir.path() + "/up/New.zip") << "x";
  setenv("MORQ_DRIVE_D", dir.path().c_str(), 1);
  std::string host;
  ASSERT_TRUE(HostPath("D:\\UP\\NEW.ZIP", host));
  EXPECT_EQ(host, dir.path() + "/up/New.zip");
  // A missing part is no failure: "up" is matched on disk, and from "missing" on the spelling
  // given is kept. Forward slashes and a small drive letter work as well.
  ASSERT_TRUE(HostPath("d:/up/missing/OTHER.TXT", host));
  EXPECT_EQ(host, dir.path() + "/up/missing/OTHER.TXT");
  // Unset first, so that a mapping in the environment of the test run cannot make drive Q exist.
  unsetenv("MORQ_DRIVE_Q");
  EXPECT_FALSE(HostPath("Q:\\X", host));
  EXPECT_FALSE(HostPath("", host));
}

TEST(HostPath, ExactSpellingWinsThenFirstVariantInByteOrder) {
  TempDir dir;
  std::ofstream(dir.path() + "/readme.txt") << "a";
  std::ofstream(dir.path() + "/README.TXT") << "b";
  std::ofstream(dir.path() + "/ReadMe.txt") << "c";
  std::string host;
  ASSERT_TRUE(HostPath(dir.path() + "/ReadMe.txt", host));
  EXPECT_EQ(host, dir.path() + "/ReadMe.txt");
  // No entry has this exact spelling, so byte order decides: capitals sort before small letters,
  // and "README.TXT" comes ahead of "ReadMe.txt" at the second byte.
  ASSERT_TRUE(HostPath(dir.path() + "/Readme.TXT", host));
  EXPECT_EQ(host, dir.path() + "/README.TXT");
}

// A drive letter alone is not enough: "D:UP" has no slash after the colon and is relative. The
// digit in "1:\UP" is no drive letter.
TEST(HostPath, AbsoluteDosNamesStartAtARoot) {
  const struct {
    const char* name;
    bool absolute;
  } cases[] = {{"\\UP\\NEW.ZIP", true}, {"/srv/up/new.zip", true}, {"D:\\UP", true},
               {"d:/up", true},           {"D:UP", false},           {"UP\\NEW.ZIP", false},
               {"1:\\UP", false},         {"D:", false},             {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsAbsoluteDosName(c.name), c.absolute) << c.name;
}

TEST(HostPath, WildcardsMatchNameAndExtensionParts) {
  struct Case { const char* pattern; const char* name; bool match; };
  const Case cases[] = {
      {"*.*", "ANY.TXT", true},      {"*.*", "NOEXT", true},
      {"*.TXT", "readme.txt", true}, {"*.TXT", "readme.doc", false},
      {"PCB?ASS.TXT", "PCBPASS.TXT", true}, {"AB??", "AB", true},
      {"AB??", "ABCDE", false},      {"*", "x.y", true},
      {"READ*.T?T", "README.TXT", true}, {"README.TXT", "readme.txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(HostPath, KeptCaseIndexFollowsChangesOfTheDirectory) {
  TempDir dir;
  std::ofstream(dir.path() + "/abc.txt") << "a";
  // A directory last changed long ago has its case index kept.
  auto age = [&] {
    // Access and change time are both set far in the past; only the directory's own time is
    // touched, not that of its files.
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
  };
  age();
  std::string host;
  ASSERT_TRUE(HostPath(dir.path() + "/ABC.TXT", host));
  EXPECT_EQ(host, dir.path() + "/abc.txt");
  ASSERT_TRUE(HostPath(dir.path() + "/NEW.TXT", host));
  EXPECT_EQ(host, dir.path() + "/NEW.TXT");  // not there: the spelling given

  // Entries added and removed change the directory; the next look sees them.
  std::ofstream(dir.path() + "/Abc.txt") << "b";
  std::ofstream(dir.path() + "/new.txt") << "c";
  ASSERT_TRUE(HostPath(dir.path() + "/ABC.TXT", host));
  // Both spellings exist now, and "Abc.txt" comes first in byte order. An index kept from before
  // would still give "abc.txt".
  EXPECT_EQ(host, dir.path() + "/Abc.txt");
  ASSERT_TRUE(HostPath(dir.path() + "/NEW.TXT", host));
  EXPECT_EQ(host, dir.path() + "/new.txt");
  // Made old once more, so that the unlink is what moves the directory's time on.
  age();
  unlink((dir.path() + "/Abc.txt").c_str());
  ASSERT_TRUE(HostPath(dir.path() + "/ABC.TXT", host));
  EXPECT_EQ(host, dir.path() + "/abc.txt");
}

TEST(HostPath, KeptDirectoriesGiveWhatAFreshLookUpGivesUntilThisProcessChangesADirectory) {
  TempDir dir;
  mkdir((dir.path() + "/up").c_str(), 0755);
  mkdir((dir.path() + "/up/Sub").c_str(), 0755);
  std::ofstream(dir.path() + "/up/a.zip") << "a";
  std::ofstream(dir.path() + "/up/Sub/B.zip") << "b";
  setenv("MORQ_DRIVE_D", dir.path().c_str(), 1);
  // Covers missing files and directories, a closing slash, "..", doubled slashes and drive names,
  // so that kept directories are tried with each form.
  const std::string names[] = {dir.path() + "/UP/A.ZIP",     dir.path() + "/UP/SUB/B.ZIP",
                               dir.path() + "/UP/NEW.ZIP",   dir.path() + "/UP/NONE/X.ZIP",
                               dir.path() + "/UP/",          dir.path() + "/up/sub/../A.ZIP",
                               "D:\\UP\\SUB\\B.ZIP",         "D:\\UP\\A.ZIP",
                               dir.path() + "//UP//SUB//B.ZIP"};
  // The answers with nothing kept are the reference for both passes below.
  std::vector<std::string> fresh;
  for (const std::string& n : names) {
    std::string host;
    ASSERT_TRUE(HostPath(n, host));
    fresh.push_back(host);
  }
  KeepResolvedDirectories(true);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass starts at kept directories
    for (size_t i = 0; i < std::size(names); ++i) {
      std::string host;
      ASSERT_TRUE(HostPath(names[i], host));
      EXPECT_EQ(host, fresh[i]) << names[i] << " pass " << pass;
    }
  }
  // A directory this process removes is forgotten: the one made in its
  // place under another spelling is found.
  ASSERT_EQ(RemoveDir(dir.path() + "/UP/SUB"), 0);
  // The new directory differs from the old one only in case, so a remembered "Sub" would give a
  // path that is no longer there.
  ASSERT_EQ(mkdir((dir.path() + "/up/SUB").c_str(), 0755), 0);
  std::string host;
  ASSERT_TRUE(HostPath(dir.path() + "/UP/SUB/B.ZIP", host));
  // The new directory is empty, so B.ZIP keeps the spelling given; only SUB is taken from the
  // disk.
  EXPECT_EQ(host, dir.path() + "/up/SUB/B.ZIP");
  // Switched off again, so that later look-ups in this process do not start from directories kept
  // here.
  KeepResolvedDirectories(false);
}

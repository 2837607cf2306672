/*
 * Checks ExtractMember and ExtractSoleMember by running real extractor programs. MakeArchive
 * writes members below src and packs them with the zip tool, and the tests extract into work and
 * read the bytes back, so zip and an extractor must be on the PATH. ScopedEnv fixes the
 * environment that steers the extraction, such as PKUNZIP or TMPDIR, and puts it back afterwards.
 */
#include "dos/extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Builds an archive with the zip tool from files written into `dir`/src.
void MakeArchive(const TempDir& dir, const std::string& archive,
                 std::initializer_list<std::pair<std::string, std::string>> members) {
  // The "--" ends the options, so a member called "-rf" is taken as a file, and the single quotes
  // keep the shell from expanding "$(...)". A member name must therefore not contain a single
  // quote itself.
  std::string cmd = "cd '" + dir.path() + "/src' && zip -q -X '../" + archive + "' --";
  for (const auto& [name, bytes] : members) {
    dir.Write("src/" + name, bytes);
    cmd += " '" + name + "'";
  }
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Sets a variable for the life of the object, or removes it when `value` is null, and restores the
// earlier state in the destructor. `had_` tells a variable that was unset from one that was set to
// an empty text.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since the pointer from getenv may not stay valid
    // after a change.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace

TEST(ExtractMember, WritesTheNamedMemberOnlyAndTakesNoNameAsPatternOrOption) {
  TempDir dir;
  ScopedEnv noPk("PKUNZIP", nullptr);
  // The unzip tool takes default options from this variable, and "-d /" would send the files
  // elsewhere. Extraction into work must succeed regardless.
  ScopedEnv hostile("UNZIP", "-o -d /");
  // Read as a pattern, "A?B.ZIP" would match "AXB.ZIP" too; the differing contents show which
  // member was really written.
  MakeArchive(dir, "UP.ZIP",
              {{"A?B.ZIP", "question"}, {"AXB.ZIP", "plain"}, {"-rf", "dash"},
               {"sub/deep/IN[1]*.ZIP", "brackets"}, {"x;$(touch pwned).zip", "shell"}});
  dir.Write("work/.keep", "");
  const std::string up = dir.path() + "/UP.ZIP", work = dir.path() + "/work";
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {{"A?B.ZIP", "question"},
               {"AXB.ZIP", "plain"},
               {"-rf", "dash"},
               {"IN[1]*.ZIP", "brackets"},
               {"x;$(touch pwned).zip", "shell"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ExtractMember(up, c.name, work)) << c.name;
    EXPECT_EQ(dir.Read(std::string("work/") + c.name), c.bytes) << c.name;
  }
  // The member stored under sub/deep was asked for by its last component and lands directly in
  // work, without its directories.
  EXPECT_FALSE(dir.Exists("work/sub"));
  EXPECT_FALSE(dir.Exists("pwned"));
  EXPECT_FALSE(dir.Exists("src/pwned"));
}

TEST(ExtractMember, RefusesUnsafeOrMissingNamesAndMakesNothing) {
  TempDir dir;
  ScopedEnv noPk("PKUNZIP", nullptr);
  MakeArchive(dir, "UP.ZIP", {{"REAL.ZIP", "r"}});
  dir.Write("work/.keep", "");
  const std::string up = dir.path() + "/UP.ZIP", work = dir.path() + "/work";
  // REAL.ZIP is in the archive, so the refusals of "..\REAL.ZIP" and "C:REAL.ZIP" show that a path
  // or drive is not stripped off to find a match.
  for (const char* name : {"", ".", "..", "..\\REAL.ZIP", "C:REAL.ZIP", "a/b", "NL\nX", "MISSING.ZIP"})
    EXPECT_FALSE(ExtractMember(up, name, work)) << name;
  EXPECT_FALSE(ExtractMember(dir.path() + "/NONE.ZIP", "REAL.ZIP", work));
  EXPECT_FALSE(dir.Exists("work/MISSING.ZIP"));
  EXPECT_FALSE(dir.Exists("work/REAL.ZIP"));
}

TEST(ExtractMember, NeverWritesThroughAnExistingLinkAndFailsWithoutExtractor) {
  TempDir dir;
  ScopedEnv noPk("PKUNZIP", nullptr);
  MakeArchive(dir, "UP.ZIP", {{"REAL.ZIP", "r"}});
  dir.Write("work/.keep", "");
  dir.Write("victim", "keep");
  ASSERT_EQ(symlink((dir.path() + "/victim").c_str(), (dir.path() + "/work/REAL.ZIP").c_str()), 0);
  EXPECT_FALSE(ExtractMember(dir.path() + "/UP.ZIP", "REAL.ZIP", dir.path() + "/work"));
  EXPECT_EQ(dir.Read("victim"), "keep");
  // The link is removed first so that the next failure can come only from the PATH without an
  // extractor.
  unlink((dir.path() + "/work/REAL.ZIP").c_str());
  {
    ScopedEnv noPath("PATH", "/nonexistent");
    EXPECT_FALSE(ExtractMember(dir.path() + "/UP.ZIP", "REAL.ZIP", dir.path() + "/work"));
  }
  EXPECT_FALSE(dir.Exists("work/REAL.ZIP"));
}

TEST(ExtractMember, RunsAProgramWithThePkunzipArgumentOrder) {
  TempDir dir;
  // The script writes its three arguments into the file named by the second and third joined, so
  // the result records their order. No archive is made here, because the script never opens one.
  dir.Write("pk.sh", "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$3\" > \"$2$3\"\n");
  chmod((dir.path() + "/pk.sh").c_str(), 0755);
  dir.Write("work/.keep", "");
  ScopedEnv pk("PKUNZIP", (dir.path() + "/pk.sh").c_str());
  const std::string up = dir.path() + "/UP.ZIP", work = dir.path() + "/work";
  ASSERT_TRUE(ExtractMember(up, "IN.ZIP", work));
  EXPECT_EQ(dir.Read("work/IN.ZIP"), up + "|" + work + "/|IN.ZIP");
  // A leading dash is refused when PKUNZIP names the program, although the first test extracts
  // "-rf" with that variable unset.
  EXPECT_FALSE(ExtractMember(up, "-X.ZIP", work));
}

TEST(ExtractMember, ListingGoesToTmpdirAndLimitsBindTheExtractor) {
  TempDir dir;
  ScopedEnv noPk("PKUNZIP", nullptr);
  MakeArchive(dir, "UP.ZIP", {{"BIG.TXT", std::string(100000, 'b')}});
  dir.Write("work/.keep", "");
  dir.Write("tmp/.keep", "");
  const std::string up = dir.path() + "/UP.ZIP", work = dir.path() + "/work";
  {
    // The names listing is made where TMPDIR says: where it cannot be made,
    // nothing is extracted.
    ScopedEnv tmp("TMPDIR", (dir.path() + "/missing").c_str());
    EXPECT_FALSE(ExtractMember(up, "BIG.TXT", work));
  }
  ScopedEnv tmp("TMPDIR", (dir.path() + "/tmp").c_str());
  ASSERT_TRUE(ExtractMember(up, "BIG.TXT", work));
  EXPECT_EQ(dir.Read("work/BIG.TXT").size(), 100000u);
  // Past the byte limit the extractor is stopped and nothing is left.
  ExtractLimits small;
  small.FileBytes = 1000;
  EXPECT_FALSE(ExtractSoleMember(up, "BIG.TXT", work + "/SMALL.TXT", small));
  EXPECT_FALSE(dir.Exists("work/SMALL.TXT"));
  ExtractLimits enough;
  // The member has 100000 bytes, so this limit leaves one byte to spare. ExtractSoleMember is
  // given the full path of the target file, not a directory.
  enough.FileBytes = 100001;
  EXPECT_TRUE(ExtractSoleMember(up, "BIG.TXT", work + "/ENOUGH.TXT", enough));
  EXPECT_EQ(dir.Read("work/ENOUGH.TXT").size(), 100000u);
}

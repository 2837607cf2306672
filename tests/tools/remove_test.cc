// morq-index remove end to end: by upload source (with its nested ZIPs), by
// CRC, by a file's members and in the advertisement index; what is removed
// no longer declines an upload; a dry run changes nothing; bad arguments;
// a removal beside uploading testers loses none of their entries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/btree_check.h"
#include "tests/driver/run_fixture.h"

namespace {

// Fills an index through uploads, imports and add-ads, removes entries with the tool, and compares
// the keys, records and printed lines that are left. Keys are counted by walking the tree in the
// test's own process, so the tool's totals are checked against the file and not against
// themselves. Removal takes the key away at once but leaves the record in place, which is why the
// tests look at both files. The steps of a test build on each other, and their order decides the
// counts expected.
class RemoveTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  RunResult Tool(const std::vector<std::string>& words) const {
    return RunProgram(MORQ_INDEX_BINARY, words);
  }
  RunResult Upload(const std::string& name) const {
    return Run({"U:\\" + name, "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  }
  // Checks the whole tree before trusting its key count. The problem text is read only when the
  // expectation fails, as gtest evaluates the message only then.
  uint64_t Keys(const char* name = "MORQ.NDX") const {
    BtreeCheckReport r = BtreeCheck(IndexDir() + "/" + name);
    EXPECT_TRUE(r.ok) << r.problems[0];
    return r.keys;
  }
};

TEST_F(RemoveTest, RemovesBySourceCrcAndFileAndUploadsAreAcceptedAgain) {
  // Built outside the node directory, because only its bytes are wanted as a member of UP.ZIP.
  MakeZip(dir().path() + "/INNER.ZIP", {{"C.TXT", "gamma\n"}});
  MakeZip(Node() + "/UP.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"},
                               {"INNER.ZIP", dir().Read("INNER.ZIP")}});
  MakeZip(Node() + "/TWO.ZIP", {{"D.TXT", "delta\n"}, {"E.TXT", "epsilon\n"}});
  ASSERT_EQ(Upload("UP.ZIP").exitCode, 0);
  ASSERT_EQ(Upload("TWO.ZIP").exitCode, 0);
  // A, B and the nested C come from UP.ZIP, D and E from TWO.ZIP; INNER.ZIP itself gets no key.
  ASSERT_EQ(Keys(), 5u);
  const std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT");

  // The source is given in lower case and must still match. It also takes in C.TXT, whose source
  // text has the inner ZIP's name in front of the upload's.
  RunResult dry = Tool({"remove", "--dry-run", "--source", "u:\\up.zip"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("would remove  " + CrcText("gamma\n")), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("(INNER.ZIP) U:\\UP.ZIP"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("3 entries would be removed from MORQ.NDX"), std::string::npos) << dry.out;
  EXPECT_EQ(IndexFile("MORQ.NDX"), ndx);

  RunResult bySource = Tool({"remove", "--source", "U:\\UP.ZIP"});
  EXPECT_EQ(bySource.exitCode, 0) << bySource.err;
  EXPECT_NE(bySource.out.find("removed  " + CrcText("alpha\n") + "0"), std::string::npos) << bySource.out;
  EXPECT_NE(bySource.out.find("3 entries removed"), std::string::npos) << bySource.out;
  EXPECT_EQ(Keys(), 2u);
  // The records stay until compact, each marked in its date-added field.
  const std::string marked = IndexFile("MORQ.DAT");
  ASSERT_EQ(marked.size(), dat.size());
  // UP.ZIP was uploaded first, so its members are records 0 to 2. Only bytes 26 to 31 may change;
  // the CRC, name and first date before them and the 6 bytes after them must stay.
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(marked.substr(r * 38, 26), dat.substr(r * 38, 26));
    EXPECT_EQ(marked.substr(r * 38 + 26, 6), "REMOVD");
    EXPECT_EQ(marked.substr(r * 38 + 32, 6), dat.substr(r * 38 + 32, 6));
  }
  // From byte 114 on come the records of TWO.ZIP, which the removal must not touch.
  EXPECT_EQ(marked.substr(3 * 38), dat.substr(3 * 38));
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  EXPECT_EQ(Upload("UP.ZIP").exitCode, 0);  // no duplicate left
  EXPECT_EQ(Keys(), 5u);

  // One of the two CRCs is not indexed; a single match is enough for exit code 0, while the repeat
  // below finds nothing and ends with 1.
  RunResult byCrc = Tool({"remove", CrcText("delta\n"), "00000001"});
  EXPECT_EQ(byCrc.exitCode, 0) << byCrc.err;
  EXPECT_NE(byCrc.out.find("D.TXT"), std::string::npos) << byCrc.out;
  EXPECT_NE(byCrc.out.find("U:\\TWO.ZIP"), std::string::npos) << byCrc.out;
  EXPECT_NE(byCrc.out.find("1 entry removed"), std::string::npos) << byCrc.out;
  RunResult again = Tool({"remove", CrcText("delta\n")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.out.find("0 entries removed"), std::string::npos) << again.out;

  RunResult byFile = Tool({"remove", "--file", Node() + "/UP.ZIP", Node() + "/TWO.ZIP"});
  EXPECT_EQ(byFile.exitCode, 0) << byFile.err;
  // Three members of UP.ZIP, entered again above, and E.TXT make 4; D.TXT is already gone and does
  // not turn the run into a failure.
  EXPECT_NE(byFile.out.find("4 entries removed"), std::string::npos) << byFile.out;
  EXPECT_EQ(Keys(), 0u);
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
}

TEST_F(RemoveTest, AdvertisementsAndBadArguments) {
  dir().Write("AD.TXT", "call our board\n");
  ASSERT_EQ(Tool({"add-ads", dir().path() + "/AD.TXT"}).exitCode, 0);
  const std::string crc = CrcText("call our board\n");
  RunResult ads = Tool({"remove", "--ads", crc});
  EXPECT_EQ(ads.exitCode, 0) << ads.err;
  // The key is the CRC with a suffix, 0000 for the first entry of that CRC.
  EXPECT_NE(ads.out.find("removed  " + crc + "0000"), std::string::npos) << ads.out;
  EXPECT_EQ(Keys("MORQ-BBA.NDX"), 0u);
  EXPECT_EQ(Tool({"remove", "--ads", crc}).exitCode, 1);

  // In turn: a CRC one digit short, one with a letter beyond F, nothing to remove, two ways of
  // choosing at once, a source asked of the advertisement index, and an option without its value.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"remove", "1234567"}, {"remove", "1234567G"}, {"remove"},
           {"remove", "12345678", "--source", "X"}, {"remove", "--ads", "--source", "X"},
           {"remove", "--file"}}) {
    RunResult r = Tool(words);
    // Codes up to 2 are taken by the tool's results and failures, so a wrong command line must lie
    // above them.
    EXPECT_GT(r.exitCode, 2) << words.back();
    EXPECT_FALSE(r.err.empty());
  }
  RunResult missing = Tool({"remove", "--file", dir().path() + "/NONE.ZIP"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  // A damaged index is refused with its status; nothing is changed.
  dir().Write("A.TXT", "a\n");
  ASSERT_EQ(Tool({"add-ads", dir().path() + "/A.TXT"}).exitCode, 0);
  std::string bad = IndexFile("MORQ-BBA.NDX");
  bad[4] = '\x05';  // the root position off the node grid
  WriteIndex("MORQ-BBA.NDX", bad);
  RunResult damaged = Tool({"remove", "--ads", CrcText("a\n")});
  EXPECT_EQ(damaged.exitCode, 2);
  EXPECT_NE(damaged.err.find("Invalid Btree"), std::string::npos) << damaged.err;
  EXPECT_EQ(IndexFile("MORQ-BBA.NDX"), bad);
}

TEST_F(RemoveTest, RemovalBesideUploadingTestersLosesNothing) {
  constexpr int kCrcs = 900, kUploads = 6;
  std::string area = dir().path() + "/area";
  std::vector<std::string> words = {"remove"};
  for (int i = 0; i < kCrcs; ++i) {
    std::string body = "area file " + std::to_string(i);
    dir().Write("area/F" + std::to_string(i), body);
    // Every second file is named for removal, 450 of 900, so the neighbours left in the tree show
    // whether too much was taken.
    if (i % 2 == 0) words.push_back(CrcText(body));
  }
  ASSERT_EQ(Tool({"import", area}).exitCode, 0);
  for (int u = 0; u < kUploads; ++u)
    MakeZip(Node() + "/U" + std::to_string(u) + ".ZIP", {{"X.TXT", "upload " + std::to_string(u)}});
  pid_t remover = fork();
  // The removal runs in a child so that the parent can start the testers meanwhile; the tool's
  // exit code becomes the child's status.
  if (remover == 0) _exit(Tool(words).exitCode);
  std::vector<pid_t> kids;
  for (int u = 0; u < kUploads; ++u) {
    pid_t pid = fork();
    if (pid == 0) _exit(Upload("U" + std::to_string(u) + ".ZIP").exitCode);
    kids.push_back(pid);
  }
  int status = 0;
  waitpid(remover, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (pid_t pid : kids) {
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 450 area files stay and 6 uploads add one member each, which makes 456 whatever the order in
  // which the runs got the lock.
  EXPECT_EQ(Keys(), uint64_t(kCrcs / 2 + kUploads));
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
}

}  // namespace

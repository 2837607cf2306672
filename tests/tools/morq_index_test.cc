// End-to-end runs of the sysop's tool beside the tester on one board: what
// import and add-ads enter is what later uploads are judged by; check finds
// damage in each of the three files; runs side by side lose nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "dos/ascii_case.h"
#include "driver/update_index.h"
#include "index/btree.h"
#include "index/btree_check.h"
#include "index/journal.h"
#include "tests/driver/run_fixture.h"

namespace {

// Starts the tool and the tester as child processes on one board directory and judges them by exit
// code, printed text and the bytes left in the index files. A test fills the area, imports it to
// build the index, and then uploads, queries or damages what is there. Data files are read raw, so
// the tests rest on a fixed record of 38 bytes, with the CRC in the first 8 and the blank-padded
// name in the next 12. Tests that lock, damage or interrupt the index first build one with a
// successful run. kSep is the dash line by which the log's last block is found.
const std::string kSep(75, '-');

// Area() plays the sysop's file area and Node() the place uploads arrive from; an area file is
// known to the tester only after an import.
class IndexToolTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    // One call makes both levels; tests write ZIPs straight into area/sub and count on it being
    // there.
    std::filesystem::create_directories(dir().path() + "/area/sub");
  }
  std::string Area() const { return dir().path() + "/area"; }
  void WriteArea(const std::string& name, const std::string& bytes) const {
    dir().Write("area/" + name, bytes);
  }
  // No drive is mapped here, so the words carry host paths, and the source texts in the index are
  // those paths in upper case.
  RunResult Tool(const std::vector<std::string>& words) const {
    return RunProgram(MORQ_INDEX_BINARY, words);
  }
  RunResult Upload(const std::string& name) const {
    return Run({"U:\\" + name, "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  }
  // The search runs from the end, so earlier uploads in the same log cannot satisfy an
  // expectation. The block starts with the separator itself; without one the whole log comes back,
  // which keeps a failure message useful.
  std::string LastLogBlock() const {
    std::string log = Log();
    size_t at = log.rfind(kSep);
    return at == std::string::npos ? log : log.substr(at);
  }
};

TEST_F(IndexToolTest, ImportedAreaCatchesLaterUploadsAndIsNotEnteredTwice) {
  WriteArea("README.TXT", "read me\n");
  MakeZip(Area() + "/sub/PACK.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
  MakeZip(Area() + "/sub/lower.zip", {{"C.TXT", "gamma\n"}});
  // Begins with the signature of a ZIP but has no archive behind it, so it must be reported as
  // unreadable and not entered as a plain file.
  WriteArea("BROKEN.ZIP", "PK\x03\x04 not really");

  RunResult first = Tool({"import", Area()});
  EXPECT_EQ(first.exitCode, 1) << first.err;  // BROKEN.ZIP was not entered
  // The two fours count different things. The files are README.TXT, PACK.ZIP, lower.zip and the
  // broken one; the entries are README.TXT and the members A.TXT, B.TXT and C.TXT.
  EXPECT_NE(first.out.find("4 files"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("4 entries added, 0 already indexed, 1 not readable as ZIP"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.err.find("BROKEN.ZIP"), std::string::npos) << first.err;
  std::string dat = IndexFile("MORQ.DAT"), pth = IndexFile("MORQ.PTH");
  ASSERT_EQ(dat.size(), 4u * 38);
  EXPECT_NE(pth.find(UpperAscii(Area()) + "/SUB/PACK.ZIP"), std::string::npos) << pth;
  // The CRC and the name stand side by side in a record, and the 10 letters of README.TXT are
  // filled up with two blanks to 12.
  EXPECT_NE(dat.find(CrcText("read me\n") + "README.TXT  "), std::string::npos);
  EXPECT_TRUE(BtreeCheck(IndexDir() + "/MORQ.NDX").ok);

  RunResult again = Tool({"import", Area()});
  EXPECT_NE(again.out.find("0 entries added, 4 already indexed"), std::string::npos) << again.out;
  // Comparing whole files shows that the second import appended nothing, neither records nor
  // source texts that no key would lead to.
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
  EXPECT_EQ(IndexFile("MORQ.PTH"), pth);

  // A.TXT and C.TXT have the contents of members imported from two different ZIPs, and N.TXT is
  // new. With 2 of 3 members duplicate the tester ends with 2, not with 0 as for an upload that is
  // all new.
  MakeZip(Node() + "/UP.ZIP", {{"A.TXT", "alpha\n"}, {"C.TXT", "gamma\n"}, {"N.TXT", "new\n"}});
  RunResult up = Upload("UP.ZIP");
  EXPECT_EQ(up.exitCode, 2) << up.err;
  std::string block = LastLogBlock();
  EXPECT_NE(block.find(" Dup          A.TXT         " + UpperAscii(Area()) + "/SUB/PACK.ZIP"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find(" 2 Duplicate file(s) out of 3 Total Files"), std::string::npos) << block;
}

// Each file is read by the entry the walk found, not by its upper-cased name
// (which names its neighbour A.BIN here); links and special files are passed
// over unread, and an index kept inside the area is not walked.
TEST_F(IndexToolTest, ImportReadsEachFileItFindsAndPassesOverLinksAndSpecialFiles) {
  WriteArea("REAL.TXT", "real\n");
  // The pair needs a file system that tells case apart. Both get the name A.BIN in the index, so
  // only the CRCs show which contents were read; a read by upper-cased name would enter "upper"
  // twice and "lower" not at all.
  WriteArea("a.bin", "lower\n");
  WriteArea("A.BIN", "upper\n");
  WriteArea("EMPTY.TXT", "");
  WriteArea("sub/NESTED.TXT", "nested\n");
  // Opening a pipe for reading waits for a writer, and none comes here, so an import that opened
  // it would hang instead of failing an expectation.
  ASSERT_EQ(mkfifo((Area() + "/PIPE").c_str(), 0600), 0);
  ASSERT_EQ(symlink((Area() + "/REAL.TXT").c_str(), (Area() + "/sub/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink((Area() + "/sub").c_str(), (Area() + "/DIRLINK").c_str()), 0);
  std::filesystem::create_directories(Area() + "/IDX");

  // The first round keeps the index outside the area, the second in area/IDX. The second index
  // starts empty, so the same four entries are added again, and its own files would push the count
  // above 5 if the walk went in.
  for (const std::string& indexDir : {IndexDir(), Area() + "/IDX"}) {
    RunResult r = Tool({"--index-dir", indexDir, "import", Area()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("5 files"), std::string::npos) << indexDir << r.out;
    // Five files give four entries because EMPTY.TXT is counted but not entered.
    EXPECT_NE(r.out.find(": 4 entries added, 0 already indexed\n"), std::string::npos) << r.out;
    std::ifstream in(indexDir + "/MORQ.DAT", std::ios::binary);
    const std::string dat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dat.size(), 4u * 38);
    for (const std::string& entry : {CrcText("real\n") + "REAL.TXT ", CrcText("lower\n") + "A.BIN ",
                                     CrcText("upper\n") + "A.BIN ", CrcText("nested\n") + "NESTED.TXT "})
      EXPECT_NE(dat.find(entry), std::string::npos) << entry;
  }
}

// The entries follow the directory listing, each directory entered where it
// is listed, across many batches: the order a walk by the standard library
// gives, so that an area imported twice, or by an earlier build, gets the
// same records.
TEST_F(IndexToolTest, ImportEntersFilesInTheOrderOfTheWalk) {
  // Two files in three go to sub; multiples of 3 go to sub/deep when odd and to the area itself
  // when even. So F1 lands in sub, F3 in sub/deep and F6 at the top, 600, 150 and 150 in all. Each
  // body is different, so no file is passed over as already indexed.
  for (int i = 0; i < 900; ++i)
    WriteArea((i % 3 ? "sub/" : i % 2 ? "sub/deep/" : "") + std::string("F") + std::to_string(i) + ".TXT",
              "file " + std::to_string(i));
  // The order is read from the file system after the last write instead of being sorted, since a
  // directory lists its names in no promised order. The area must not change between this walk and
  // the import.
  std::vector<std::string> walked;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Area()))
    if (e.is_regular_file()) walked.push_back(e.path().filename().string());
  RunResult r = Tool({"import", Area()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), walked.size() * 38);
  for (size_t i = 0; i < walked.size(); ++i) {
    // Record i starts at i * 38 and its name follows the 8 CRC digits, so the second record's name
    // is at 46. The names have at most 8 characters, such as F899.TXT, and fit the field uncut.
    std::string name = dat.substr(i * 38 + 8, 12);
    // Cuts the padding. For a field of blanks only, npos + 1 wraps to 0 and the name becomes
    // empty, which then fails the comparison.
    name.erase(name.find_last_not_of(' ') + 1);
    ASSERT_EQ(name, walked[i]) << "record " << i + 1;
  }
}

TEST_F(IndexToolTest, AddAdsMakesTheTesterMarkAdvertisements) {
  WriteArea("BBSAD.TXT", "call our board\n");
  MakeZip(Area() + "/ADS.ZIP", {{"AD1.NFO", "ad one\n"}, {"AD2.NFO", "ad two\n"}});
  // A plain file gives one CRC and a ZIP one for each member, hence 1 + 2 = 3. The repeat below
  // names the ZIP alone and so finds 2 there already.
  RunResult r = Tool({"add-ads", Area() + "/BBSAD.TXT", Area() + "/ADS.ZIP"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 advertisement CRCs added, 0 there already"), std::string::npos) << r.out;
  RunResult again = Tool({"add-ads", Area() + "/ADS.ZIP"});
  EXPECT_NE(again.out.find("0 advertisement CRCs added, 2 there already"), std::string::npos)
      << again.out;
  BtreeCheckReport ads = BtreeCheck(IndexDir() + "/MORQ-BBA.NDX");
  EXPECT_TRUE(ads.ok);
  EXPECT_EQ(ads.keys, 3u);

  MakeZip(Node() + "/UP.ZIP", {{"AD2.NFO", "ad two\n"}, {"REAL.TXT", "real\n"}});
  // An advertisement is marked in the log but does not count against the upload, so the run still
  // ends with 0.
  EXPECT_EQ(Upload("UP.ZIP").exitCode, 0);
  EXPECT_NE(LastLogBlock().find(" Ad           AD2.NFO"), std::string::npos) << LastLogBlock();
}

TEST_F(IndexToolTest, CheckPassesOnASoundIndexAndFindsDamageInEachFile) {
  for (int i = 0; i < 60; ++i) WriteArea("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
  ASSERT_EQ(Tool({"import", Area()}).exitCode, 0);
  RunResult sound = Tool({"check"});
  EXPECT_EQ(sound.exitCode, 0) << sound.out << sound.err;
  EXPECT_NE(sound.out.find("MORQ.NDX: 60 keys"), std::string::npos) << sound.out;
  EXPECT_NE(sound.out.find("The index is sound."), std::string::npos);

  const std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT"),
                    pth = IndexFile("MORQ.PTH");
  struct Damage {
    const char* what;
    const char* file;
    // Holds the whole file as it is to be written, not a patch, so a shortened file is described
    // in the same way as a changed byte.
    std::string bytes;
    const char* expected;
  };
  std::string badCrc = dat;
  // Changes the first CRC digit of the sixth record, choosing a digit that differs from the one
  // there. The key keeps the old CRC, and the check must notice that the two disagree.
  badCrc[38 * 5] = badCrc[38 * 5] == '0' ? '1' : '0';
  std::string badNode = ndx;
  badNode[16 + 4] = '\x7f';  // the entry count of the node after the header
  // Each case damages one file and expects the words for that kind of damage. Cutting 3 of 60
  // records leaves 57, so the keys of records 58 to 60 point past the end. For the node only the
  // file's name is expected, not the wording after it.
  const Damage damages[] = {
      {"record CRC", "MORQ.DAT", badCrc, "holds CRC"},
      {"short data file", "MORQ.DAT", dat.substr(0, dat.size() - 38 * 3), "outside MORQ.DAT"},
      {"short text file", "MORQ.PTH", pth.substr(0, pth.size() / 2), "outside MORQ.PTH"},
      {"node", "MORQ.NDX", badNode, "MORQ.NDX: "},
  };
  for (const Damage& d : damages) {
    WriteIndex(d.file, d.bytes);
    RunResult r = Tool({"check"});
    EXPECT_EQ(r.exitCode, 1) << d.what << r.out;
    EXPECT_NE(r.out.find(d.expected), std::string::npos) << d.what << r.out;
    EXPECT_NE(r.out.find("The index is DAMAGED"), std::string::npos) << d.what << r.out;
    // All three files are put back after each case, so that the next one meets its own damage and
    // not what the last one left.
    WriteIndex("MORQ.NDX", ndx);
    WriteIndex("MORQ.DAT", dat);
    WriteIndex("MORQ.PTH", pth);
  }
}

TEST_F(IndexToolTest, CheckShowsTheFirstHundredProblemsInKeyOrderAndCountsEveryOne) {
  for (int i = 0; i < 130; ++i) WriteArea("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
  ASSERT_EQ(Tool({"import", Area()}).exitCode, 0);
  WriteIndex("MORQ.DAT", "");  // every key's record is gone
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");  // the keys' problems alone
  RunResult r = Tool({"check"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  std::vector<std::string> keys;
  // The marker "  key " is 6 characters long and the key after it 12, the CRC's 8 digits and a
  // suffix of 4. Moving on by one character finds the next marker.
  for (size_t at = r.out.find("  key "); at != std::string::npos; at = r.out.find("  key ", at + 1))
    keys.push_back(r.out.substr(at + 6, 12));
  EXPECT_EQ(keys.size(), 100u) << r.out;
  // Sorted and without equal neighbours means strictly ascending. The second test is enough to
  // rule out repeats only because the first has brought equal keys together.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) &&
              std::adjacent_find(keys.begin(), keys.end()) == keys.end()) << r.out;
  EXPECT_NE(r.out.find("  ... and 30 more\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The index is DAMAGED: 130 problems."), std::string::npos) << r.out;
}

TEST_F(IndexToolTest, FindAndStatsShowWhatIsIndexed) {
  WriteArea("ONE.TXT", "one\n");
  ASSERT_EQ(Tool({"import", Area()}).exitCode, 0);
  std::string crc = CrcText("one\n");
  // Eight hex digits are looked up as a CRC, while the path further down has its contents looked
  // up and its name put before the CRC in the answer.
  RunResult byCrc = Tool({"find", crc});
  EXPECT_EQ(byCrc.exitCode, 0) << byCrc.err;
  EXPECT_NE(byCrc.out.find(crc + ": 1 entry"), std::string::npos) << byCrc.out;
  EXPECT_NE(byCrc.out.find("ONE.TXT       file         added " + TodayText() + "  size 4  " +
                           UpperAscii(Area()) + "/ONE.TXT"),
            std::string::npos)
      << byCrc.out;
  RunResult byFile = Tool({"find", Area() + "/ONE.TXT"});
  EXPECT_EQ(byFile.exitCode, 0);
  EXPECT_NE(byFile.out.find("ONE.TXT  " + crc + ": 1 entry"), std::string::npos) << byFile.out;
  // A CRC that is not indexed ends with 1, which keeps "not found" apart from the 2 that failures
  // give.
  EXPECT_EQ(Tool({"find", "0BADC0DE"}).exitCode, 1);
  RunResult stats = Tool({"stats"});
  EXPECT_EQ(stats.exitCode, 0);
  EXPECT_NE(stats.out.find("MORQ.NDX               1 keys"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("MORQ.SIZ               1 entries          1 sizes known"), std::string::npos)
      << stats.out;
}

TEST_F(IndexToolTest, AToolThatWaitsForTheLockSaysSoAndGoesOnWhenItIsFree) {
  WriteArea("ONE.TXT", "one\n");
  ASSERT_EQ(Tool({"import", Area()}).exitCode, 0);
  // Another run holds the index's lock for a while.
  const std::string ndx = IndexDir() + "/MORQ.NDX";
  // Close-on-exec matters here. An flock belongs to the open file, which a child shares through an
  // inherited descriptor; if the tool kept one, the close in the thread would not free the lock
  // and the tool would wait on itself. Read-only access is enough for an exclusive flock.
  int fd = open(ndx.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Closing the last descriptor releases the lock. The 400 ms must be long enough for the tool to
  // start and meet the lock, or it would have nothing to report.
  std::thread holder([fd] {
    usleep(400000);
    close(fd);
  });
  RunResult r = Tool({"find", CrcText("one\n")});
  holder.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("morq-index: " + ndx + " is locked by another run"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(": 1 entry"), std::string::npos) << r.out;
  // Unhindered, it says nothing of locks.
  RunResult free = Tool({"find", CrcText("one\n")});
  EXPECT_EQ(free.err.find("locked"), std::string::npos) << free.err;
}

TEST_F(IndexToolTest, CommandLineFollowsTheConventions) {
  RunResult help = Tool({"import", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("DIR"), std::string::npos);
  RunResult version = Tool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("morq-index"), std::string::npos);
  RunResult none = Tool({});
  // For a wrong command line only a nonzero code and some text on the error output are asked for;
  // a directory that is not there has the fixed code 2.
  EXPECT_NE(none.exitCode, 0);
  EXPECT_FALSE(none.err.empty());
  RunResult unknown = Tool({"frobnicate"});
  EXPECT_NE(unknown.exitCode, 0);
  EXPECT_FALSE(unknown.err.empty());
  RunResult noDir = Tool({"--index-dir", dir().path() + "/nowhere", "stats"});
  EXPECT_EQ(noDir.exitCode, 2);
  EXPECT_NE(noDir.err.find("does not exist"), std::string::npos) << noDir.err;
  RunResult notFound = Tool({"import", dir().path() + "/nowhere"});
  EXPECT_EQ(notFound.exitCode, 2);
}

TEST_F(IndexToolTest, ImportBesideTesterRunsLosesNothingAndCountsOnlyItsOwn) {
  // Three batches, so that uploads land between them.
  constexpr int kFiles = 1000, kUploads = 8, kRounds = 3;
  for (int i = 0; i < kFiles; ++i) WriteArea("A" + std::to_string(i) + ".TXT", "area " + std::to_string(i));
  for (int u = 0; u < kUploads * kRounds; ++u)
    MakeZip(Node() + "/U" + std::to_string(u) + ".ZIP",
            {{"X.TXT", "upload x " + std::to_string(u)}, {"Y.TXT", "upload y " + std::to_string(u)}});
  std::vector<pid_t> kids;
  // Each child sends its own 3 uploads one after another, so up to 8 testers compete with the
  // import. Child u takes ZIPs u * 3 to u * 3 + 2, so no two children send the same one.
  for (int u = 0; u < kUploads; ++u) {
    pid_t pid = fork();
    if (pid == 0) {
      int worst = 0;
      // The child can hand back only one exit status, so it keeps the highest of its rounds; a
      // single upload that did not end with 0 then shows in the parent.
      for (int k = 0; k < kRounds; ++k)
        worst = std::max(worst, Upload("U" + std::to_string(u * kRounds + k) + ".ZIP").exitCode);
      // Leaves without running destructors or exit handlers, which in a forked copy of the test
      // would act on the parent's board.
      _exit(worst);
    }
    kids.push_back(pid);
  }
  RunResult import = Tool({"import", Area()});
  EXPECT_EQ(import.exitCode, 0) << import.err;
  // The number must be exactly 1000 although the index grows from other runs meanwhile; a count
  // taken as size after minus size before would include uploaded members.
  EXPECT_NE(import.out.find(": " + std::to_string(kFiles) + " entries added, 0 already indexed\n"),
            std::string::npos)
      << import.out;
  int status = 0;
  for (pid_t pid : kids) {
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 1000 area files and 2 members in each of 24 uploads make 1048 keys, and the data file must
  // hold just as many records.
  const int total = kFiles + 2 * kUploads * kRounds;
  BtreeCheckReport r = BtreeCheck(IndexDir() + "/MORQ.NDX");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.keys, uint64_t(total));
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), size_t(total) * 38);
  RunResult check = Tool({"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST_F(IndexToolTest, ImportRightAfterARecoveryCountsWhatItAdded) {
  // Gives the index its files and one whole record, the state that recovery has to return to.
  WriteNode("SEED.TXT", "seed");
  ASSERT_EQ(Upload("SEED.TXT").exitCode, 0);
  // A run stopped in its update: records appended, a key in, no commit.
  pid_t pid = fork();
  if (pid == 0) {
    const std::string d = IndexDir();
    uint16_t words = 0;
    // Yields the number of words the work area needs; the sizes must match those given to
    // BtreeOpen below. The 12 is the key length, as in ABCDEF010000.
    BtreeWorkSize(12, 20, 9, words);
    std::vector<uint16_t> wa(words);
    BtreeStatus st = 0;
    BtreeOpen(d + "/MORQ.NDX", 12, 20, 9, wa, st);
    // The order counts: the exclusive lock comes first, then the transaction, so the journal
    // exists before a file is changed. The first failure stops the chain, and the child's status 1
    // then stops the test.
    if (st != 0 || BtreeLock(wa, BtreeLockKind::Exclusive) != 0 ||
        BtreeBeginTransaction(wa, d + "/MORQ.JNL", {d + "/MORQ.DAT", d + "/MORQ.PTH"},
                              JournalStrength::KilledProcess) != 0)
      _exit(1);
    // The temporary stream is closed at the end of the statement, so the bytes are in the file by
    // the time the child leaves through _exit, which flushes no streams.
    std::ofstream(d + "/MORQ.DAT", std::ios::app) << std::string(10 * 38, 'r');
    int32_t rec = 2;
    BtreeInsert("ABCDEF010000", wa, rec, st);
    // Ending here without a commit leaves the journal behind, and the process's end frees the lock
    // for the import.
    _exit(st == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(IndexFile("MORQ.DAT").size(), 11u * 38);

  for (int i = 0; i < 3; ++i) WriteArea("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
  RunResult import = Tool({"import", Area()});
  EXPECT_EQ(import.exitCode, 0) << import.err;
  EXPECT_NE(import.out.find("3 files"), std::string::npos) << import.out;
  EXPECT_NE(import.out.find(": 3 entries added, 0 already indexed\n"), std::string::npos) << import.out;
  // Recovery cuts the 11 records back to 1 and the import adds 3. A count that started from the 11
  // found on arrival would have come out as 4 - 11.
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 4u * 38);
  EXPECT_FALSE(dir().Exists("index/MORQ.JNL"));
}

}  // namespace

namespace {

TEST_F(IndexToolTest, ImportOpensTheArchiveKindsThatMorqIniTurnsOn) {
  dir().Write("home/MORQ.INI", "[members]\nformats = arj\n");
  dir().Write("src/A.TXT", "alpha\n");
  dir().Write("src/B.TXT", "beta\n");
  // Needs the arj program on the path. Changing into src first keeps directory names out of the
  // archive's members.
  ASSERT_EQ(std::system(("cd '" + dir().path() + "/src' && arj a '" + Area() +
                         "/PACK.ARJ' A.TXT B.TXT >/dev/null 2>&1").c_str()), 0);
  RunResult import = Tool({"import", Area()});
  EXPECT_EQ(import.exitCode, 0) << import.err;
  // Two entries for one file show that the archive was opened and its members entered.
  EXPECT_NE(import.out.find("2 entries added"), std::string::npos) << import.out;

  // Every start-up of the tool reads the same MORQ.INI: with --index-dir
  // (MORQ.INI beside MORQ.CFG all the same), and the one --ini names.
  dir().Write("other.ini", "[members]\nformats = arj\n");
  const std::string pack = Area() + "/PACK.ARJ";
  // Both rounds run the same commands and leave things as they found them: the two entries are
  // removed and imported again, the two advertisements added and removed.
  for (const std::vector<std::string>& start :
       {std::vector<std::string>{"--index-dir", IndexDir()}, std::vector<std::string>{"--ini", dir().path() + "/other.ini"}}) {
    // With the home MORQ.INI emptied, only the file named by --ini can turn the format on, so the
    // round cannot pass by reading the wrong one.
    if (start[0] == "--ini") dir().Write("home/MORQ.INI", "");
    // Takes the words by value because it puts the start-up options in front of the command.
    auto with = [&](std::vector<std::string> words) {
      words.insert(words.begin(), start.begin(), start.end());
      return Tool(words);
    };
    RunResult find = with({"find", pack});
    EXPECT_EQ(find.exitCode, 0) << start[0] << find.out << find.err;
    EXPECT_NE(find.out.find("A.TXT"), std::string::npos) << start[0] << find.out;
    EXPECT_NE(find.out.find("B.TXT"), std::string::npos) << start[0] << find.out;
    RunResult removed = with({"remove", "--file", pack});
    EXPECT_NE(removed.out.find("2 entries removed"), std::string::npos) << start[0] << removed.out;
    RunResult again = with({"import", Area()});
    EXPECT_NE(again.out.find("2 entries added"), std::string::npos) << start[0] << again.out;
    RunResult ads = with({"add-ads", pack});
    EXPECT_EQ(ads.exitCode, 0) << start[0] << ads.err;
    RunResult adsOut = with({"remove", "--ads", "--file", pack});
    EXPECT_NE(adsOut.out.find("2 entries removed from MORQ-BBA.NDX"), std::string::npos) << start[0] << adsOut.out;
  }
  dir().Write("home/MORQ.INI", "[members]\nformats = arj\n");

  MakeZip(Node() + "/UP.ZIP", {{"A.TXT", "alpha\n"}, {"N.TXT", "new\n"}});
  RunResult up = Upload("UP.ZIP");
  EXPECT_EQ(up.exitCode, 2) << up.err;
  EXPECT_NE(LastLogBlock().find(" Dup          A.TXT         " + UpperAscii(Area()) + "/PACK.ARJ"),
            std::string::npos)
      << LastLogBlock();
}

// A journal that cannot be applied (a directory where MORQ.JNL stands):
// the tool's lookups end as an index failure that names it.
TEST_F(IndexToolTest, AFailedRecoveryEndsTheLookupsAndNamesTheJournal) {
  WriteNode("A.TXT", "alpha");
  ASSERT_EQ(Upload("A.TXT").exitCode, 0);
  // A directory cannot be read as a journal, so recovery fails even when the test runs as root,
  // where taking away permissions would not help.
  ASSERT_EQ(mkdir((IndexDir() + "/MORQ.JNL").c_str(), 0755), 0);
  RunResult find = Tool({"find", CrcText("alpha")});
  EXPECT_EQ(find.exitCode, 2) << find.out;
  // The entry is in the index, yet it must not be shown, since a lookup before a finished recovery
  // could report a state that was never committed.
  EXPECT_EQ(find.out.find("A.TXT"), std::string::npos) << find.out;
  EXPECT_NE(find.err.find("MORQ.JNL"), std::string::npos) << find.err;
}

}  // namespace

// The index's bytes after known sequences of operations, and the statuses of
// the edge cases of opening, finding and inserting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "index/btree_format.h"
#include "index/btree_io.h"
#include "tests/index/index_fixture.h"

namespace {

// Drives an index through IndexHandle in a temporary directory and reads the raw file back, so
// that both the on-file layout and the status codes are pinned. A 16-byte header holds the end of
// file, the root, the free list head, the key length and the order; nodes of equal size follow it.
// The fixture gives each test its own directory, and most tests open, insert, then compare offsets
// worked out by hand. Some go round the handle: they write a file themselves before opening it,
// call the BtreeOpen, BtreeClose and BtreeInsert functions directly, or set the fault hook, which
// must be cleared again before later operations.
class BtreeFormatTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Path(const std::string& name = "MORQ.NDX") const { return dir.path() + "/" + name; }
  // Reads the file afresh at each call, mostly while the index is still open, so the tests rely on
  // an insertion having reached the file by the time it returns.
  std::string Bytes(const std::string& name = "MORQ.NDX") const { return dir.Read(name); }
};

TEST(BtreeWorkSizeTest, GivesTheWordsOfTheLayout) {
  struct Case {
    // The first and third cases differ only in the order, so the 1520 words between them come from
    // the node size alone.
    uint16_t k, d, h, words;
  } cases[] = {{12, 20, 9, 1721}, {1, 1, 3, 134}, {12, 1, 9, 201}};
  for (const Case& c : cases) {
    uint16_t words = 0;
    BtreeWorkSize(c.k, c.d, c.h, words);
    EXPECT_EQ(words, c.words) << c.k << "/" << c.d << "/" << c.h;
  }
}

// Keys compare as unsigned bytes, as memcmp orders them, whatever their
// length and wherever the first difference lies (bytes above 0x7F too).
TEST(BtreeKeyOrderTest, KeysCompareAsMemcmpOrdersThem) {
  // The lengths lie below, on and between multiples of 8, so a comparison working in wider steps
  // is tried on its tail as well.
  for (uint32_t k : {1u, 7u, 8u, 12u, 17u, 24u}) {
    for (uint32_t at = 0; at < k; ++at) {
      // As signed characters 0x80 would be -128 and sort before 0x7F; the last pair makes a the
      // larger key, so both signs of the result occur.
      for (auto [x, y] : {std::pair{0x00, 0x01}, {0x7F, 0x80}, {0x41, 0xFF}, {0x10, 0x01}}) {
        std::string a(k, char(0x55)), b = a;
        a[at] = char(x);
        b[at] = char(y);
        // In the three pairs where a is smaller, the next byte says the opposite, which catches a
        // comparison that gives later bytes more weight, as an unswapped little-endian load would.
        if (at + 1 < k) a[at + 1] = char(0xFF), b[at + 1] = char(0x00);  // later bytes do not count
        const int want = std::memcmp(a.data(), b.data(), k);
        const int got = CompareKeys(a.data(), b.data(), k);
        // Only the signs are compared, since memcmp promises no particular magnitude.
        EXPECT_EQ(got < 0, want < 0) << k << " " << at;
        EXPECT_EQ(got > 0, want > 0) << k << " " << at;
        EXPECT_EQ(CompareKeys(a.data(), a.data(), k), 0);
      }
    }
  }
}

TEST_F(BtreeFormatTest, MissingFileIsCreatedWithHeaderAlone) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  std::string b = Bytes();
  ASSERT_EQ(b.size(), 16u);
  // The end of file counts the header itself, so an empty index says 16; root and free list are 0
  // because no node can start inside the header.
  EXPECT_EQ(U32At(b, 0), 16u);
  EXPECT_EQ(U32At(b, 4), 0u);
  EXPECT_EQ(U32At(b, 8), 0u);
  EXPECT_EQ(U16At(b, 12), 12);
  EXPECT_EQ(U16At(b, 14), 20);
  std::string key = "ABCDEF01";
  int32_t rec = 1234;
  // A search without a root is an ordinary miss, status 1, and leaves the caller's key and record
  // number as they were.
  EXPECT_EQ(ix.Find(8, key, rec), 1);
  EXPECT_EQ(key, "ABCDEF01");
  EXPECT_EQ(rec, 1234);
  // Nothing but the index itself is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"MORQ.NDX"});
}

TEST_F(BtreeFormatTest, FirstKeyMakesAn826ByteFile) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  ASSERT_EQ(ix.Insert("0123ABCD5678", 77), 0);
  std::string b = Bytes();
  // A node takes 10 bytes plus 2 * 20 entries of 12 + 4 + 4 bytes, which is 810; with the header
  // that makes 826. A node is written at full size even for one key.
  ASSERT_EQ(b.size(), 826u);
  EXPECT_EQ(U32At(b, 0), 826u);   // end of file
  EXPECT_EQ(U32At(b, 4), 16u);    // root
  EXPECT_EQ(U32At(b, 8), 0u);     // free list
  EXPECT_EQ(U32At(b, 16), 16u);   // own position
  EXPECT_EQ(U32At(b, 20), 0u);    // leftmost child
  EXPECT_EQ(U16At(b, 24), 1);     // count
  EXPECT_EQ(b.substr(26, 12), "0123ABCD5678");
  // The entry starts at 26, so its record number is at 26 + 12 = 38 and its right child at 42,
  // which is 0 in a leaf.
  EXPECT_EQ(U32At(b, 38), 77u);
  EXPECT_EQ(U32At(b, 42), 0u);
  // The unused slots keep what the (zeroed) work area held.
  EXPECT_EQ(b.substr(46), std::string(826 - 46, '\0'));
}

TEST_F(BtreeFormatTest, FortyFirstKeySplitsTheRootInTheDocumentedOrder) {
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < 41; ++i) keys.push_back(TestKey(i));
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  // Forty keys are exactly 2 * 20, the most a node holds, so the root is full and the next key
  // must split it.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(ix.Insert(keys[i], int32_t(i)), 0);
  std::vector<std::pair<uint64_t, size_t>> writes;
  // The hook serves as a recorder here: Proceed lets each call through. It holds a reference to
  // the local vector, so it is cleared right after the insertion.
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    if (e.kind == BtreeIoKind::Write) writes.emplace_back(e.position, e.length);
    return BtreeFaultAction::Proceed;
  });
  EXPECT_EQ(ix.Insert(keys[40], 40), 0);
  BtreeSetFaultHook(nullptr);
  // The old node is rewritten at 16, the new right half goes to 826 and the new root to 1636. A
  // header write follows each new node, so the last one comes after the root that the header then
  // names.
  std::vector<std::pair<uint64_t, size_t>> expected = {
      {16, 810}, {826, 810}, {0, 16}, {1636, 810}, {0, 16}};
  EXPECT_EQ(writes, expected);

  std::string b = Bytes();
  ASSERT_EQ(b.size(), 2446u);
  EXPECT_EQ(U32At(b, 0), 2446u);
  EXPECT_EQ(U32At(b, 4), 1636u);
  // Whatever order the keys went in, the sorted list tells where each must be: 0 to 19 left, 20 in
  // the root, 21 to 40 right.
  std::sort(keys.begin(), keys.end());
  auto keyAt = [&](size_t node, size_t i) { return b.substr(node + 10 + i * 20, 12); };
  EXPECT_EQ(U16At(b, 16 + 8), 20);
  EXPECT_EQ(U16At(b, 826 + 8), 20);
  EXPECT_EQ(U32At(b, 826), 826u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(keyAt(16, i), keys[i]);
    EXPECT_EQ(keyAt(826, i), keys[21 + i]);
  }
  EXPECT_EQ(U32At(b, 1636), 1636u);
  EXPECT_EQ(U16At(b, 1636 + 8), 1);
  EXPECT_EQ(U32At(b, 1636 + 4), 16u);
  EXPECT_EQ(keyAt(1636, 0), keys[20]);
  // The first entry's child follows 12 key bytes and 4 record bytes, hence 16 past the entry's
  // start.
  EXPECT_EQ(U32At(b, 1636 + 10 + 16), 826u);
  EXPECT_TRUE(BtreeCheck(Path()).ok);
}

TEST_F(BtreeFormatTest, OneByteKeysOrderOneMakeThreeLevels) {
  IndexHandle ix(1, 1, 3);
  ASSERT_EQ(ix.Open(Path()), 0);
  // A node holds two keys at most, so each third one splits it. Inserting 3 makes 2 the root, 5
  // lifts 4 into it, and 7 lifts 6, which splits the root around 4. That gives seven nodes of 10 +
  // 2 * 9 = 28 bytes, and 16 + 7 * 28 = 212.
  for (char c = '1'; c <= '7'; ++c) ASSERT_EQ(ix.Insert(std::string(1, c), c - '0'), 0) << c;
  std::string b = Bytes();
  ASSERT_EQ(b.size(), 212u);
  const uint32_t root = U32At(b, 4);
  auto keyOf = [&](uint32_t node) { return b.substr(node + 10, 1); };
  auto count = [&](uint32_t node) { return U16At(b, node + 8); };
  auto left = [&](uint32_t node) { return U32At(b, node + 4); };
  auto right = [&](uint32_t node) { return U32At(b, node + 10 + 5); };
  ASSERT_EQ(count(root), 1);
  EXPECT_EQ(keyOf(root), "4");
  EXPECT_EQ(keyOf(left(root)), "2");
  EXPECT_EQ(keyOf(right(root)), "6");
  EXPECT_EQ(keyOf(left(left(root))), "1");
  EXPECT_EQ(keyOf(right(left(root))), "3");
  EXPECT_EQ(keyOf(left(right(root))), "5");
  EXPECT_EQ(keyOf(right(right(root))), "7");
  for (char c = '1'; c <= '7'; ++c) {
    std::string key(1, c);
    int32_t rec = -5;
    // With a height factor of 3 a search gets through two levels only: 4 in the root and 2 and 6
    // below it are found, while the odd keys lie in the leaves on the third level and give 7.
    BtreeStatus expected = (c - '0') % 2 == 0 ? 0 : 7;
    EXPECT_EQ(ix.Find(1, key, rec), expected) << c;
    if (expected == 0) {
      EXPECT_EQ(rec, c - '0');
    }
  }
  // Key 7 could still go in because the tree had two levels when its descent began; 8 would have
  // to descend to the third level, so it is refused before anything is written.
  EXPECT_EQ(ix.Insert("8", 8), 7);
  EXPECT_EQ(Bytes(), b);
}

TEST_F(BtreeFormatTest, PresentKeyGivesStatus2AndLeavesTheFileAlone) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i + 1)), 0);
  std::string before = Bytes();
  int32_t rec = 999;
  // The number offered, 999, is replaced by the one stored with the key, 57 + 1 = 58.
  EXPECT_EQ(ix.Insert(TestKey(57), rec, true), 2);
  EXPECT_EQ(rec, 58);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(BtreeFormatTest, InsertFillsShortKeysWithBlanksAndCutsLongOnes) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  ASSERT_EQ(ix.Insert("ABCD", 1), 0);
  ASSERT_EQ(ix.Insert("0123456789ABXYZ", 2), 0);
  std::string b = Bytes();
  EXPECT_EQ(b.substr(26, 12), "0123456789AB");
  // Digits sort before letters, so the key inserted second takes the first slot at 26 and ABCD
  // moves one entry of 20 bytes on, to 46.
  EXPECT_EQ(b.substr(46, 12), "ABCD        ");
  int32_t rec = 0;
  EXPECT_EQ(ix.Insert("0123456789AB", rec, true), 2);
  EXPECT_EQ(rec, 2);
}

TEST_F(BtreeFormatTest, PrefixFindGivesTheSmallestKeyWithThePrefix) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  // Enough keys for several levels, around the ones that matter.
  for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i)), 0);
  // The larger key goes in first, so returning the first one inserted would not pass for returning
  // the smallest.
  ASSERT_EQ(ix.Insert("5555AAAA0042", 42), 0);
  ASSERT_EQ(ix.Insert("5555AAAA0007", 7), 0);
  ASSERT_EQ(ix.Insert("5555AAAAZZZZ", 99), 0);
  // On a miss the found and rec fields are not used; the loop expects the caller's values back
  // instead. The cases also need TestKey to give no key below 3000 that starts with 5555 and sorts
  // before 5555AAAA0007.
  struct Case {
    uint16_t prefix;
    std::string key;
    BtreeStatus status;
    std::string found;
    int32_t rec;
  } cases[] = {
      {8, "5555AAAA", 0, "5555AAAA0007", 7},
      {8, "5555AAAA0042", 0, "5555AAAA0007", 7},  // only 8 characters count
      {12, "5555AAAA0042", 0, "5555AAAA0042", 42},
      {12, "5555AAAA0041", 1, "", 0},              // the next key begins differently
      {8, "5555AAAB", 1, "", 0},
      {4, "5555", 0, "5555AAAA0007", 7},
      {8, "FFFFFFFF", 1, "", 0},                   // no key after it
      {0, "5555AAAA", 1, "", 0},
      {8, "", 1, "", 0},
  };
  for (const Case& c : cases) {
    // Find overwrites its key with the stored one on success, so it works on a copy and the case
    // keeps the original.
    std::string key = c.key;
    int32_t rec = -1;
    EXPECT_EQ(ix.Find(c.prefix, key, rec), c.status) << c.prefix << " " << c.key;
    if (c.status == 0) {
      EXPECT_EQ(key, c.found);
      EXPECT_EQ(rec, c.rec);
    } else {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(rec, -1);
    }
  }
  // A key stored with only the 8 characters (4 blanks) comes before those with digits.
  ASSERT_EQ(ix.Insert("5555AAAA", 1), 0);
  std::string key = "5555AAAA";
  int32_t rec = 0;
  EXPECT_EQ(ix.Find(8, key, rec), 0);
  EXPECT_EQ(key, "5555AAAA    ");
  EXPECT_EQ(rec, 1);
  // Case differs: a different key.
  key = "5555aaaa";
  EXPECT_EQ(ix.Find(8, key, rec), 1);
}

TEST_F(BtreeFormatTest, PrefixLongerThanTheKeyIsRefused) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  ASSERT_EQ(ix.Insert("0123456789AB", 1), 0);
  std::string key = "0123456789ABCDEF";
  int32_t rec = -1;
  EXPECT_EQ(ix.Find(13, key, rec), 4);
  EXPECT_EQ(rec, -1);
  // The same 16-character key succeeds with prefix 12, so the refusal above was due to the prefix
  // length, not to the length of the key.
  EXPECT_EQ(ix.Find(12, key, rec), 0);
}

TEST_F(BtreeFormatTest, FreeNodesAreTakenInChainOrderBeforeTheFileGrows) {
  // 41 keys: nodes at 16, 826, root at 1636. Then two free nodes chained
  // 3256 -> 2446, appended by hand.
  {
    IndexHandle ix;
    ASSERT_EQ(ix.Open(Path()), 0);
    // Ascending keys leave 20 entries in the right leaf, the starting point the splits below count
    // from.
    for (uint32_t i = 0; i < 41; ++i) ASSERT_EQ(ix.Insert("M" + std::to_string(1000 + i), 1), 0);
  }
  std::string b = Bytes();
  ASSERT_EQ(b.size(), 2446u);
  // The filler stands for stale contents, and one node also keeps a count of 3: a node taken from
  // the list must not depend on what it held before.
  std::string freeA(810, 'x'), freeB(810, 'y');
  auto put32 = [](std::string& s, size_t off, uint32_t v) {
    Put32Le(reinterpret_cast<unsigned char*>(s.data()) + off, v);
  };
  put32(freeA, 0, 2446);
  put32(freeA, 4, 0);  // last in the chain
  Put16Le(reinterpret_cast<unsigned char*>(freeA.data()) + 8, 3);
  put32(freeB, 0, 3256);
  // In a free node the leftmost-child field links to the next free node, so the chain runs from
  // 3256 to 2446 and ends at 0.
  put32(freeB, 4, 2446);
  Put16Le(reinterpret_cast<unsigned char*>(freeB.data()) + 8, 0);
  b += freeA + freeB;
  // The end of file must cover the appended nodes: 2446 + 2 * 810 = 4066.
  put32(b, 0, 4066);
  put32(b, 8, 3256);
  dir.Write("MORQ.NDX", b);

  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  // Keys above all others fill the right leaf; every 21 more split it.
  uint32_t next = 0;
  // Twenty insertions fill the right leaf from 20 to 40 and the 21st splits it, leaving 20 on the
  // right again, so each call needs exactly one new node. The root only grows from 1 key to 4 over
  // three calls and never splits itself.
  auto splitOnce = [&]() {
    uint32_t eofBefore = U32At(Bytes(), 0);
    uint32_t nodesBefore = U32At(Bytes(), 4);
    (void)nodesBefore;
    for (int i = 0; i < 21; ++i) {
      if (ix.Insert("Z" + std::to_string(10000 + next++), 2) != 0) return uint32_t(0);
    }
    return eofBefore;
  };
  splitOnce();
  std::string after1 = Bytes();
  EXPECT_EQ(U32At(after1, 8), 2446u);  // head moved down the chain
  EXPECT_EQ(U32At(after1, 0), 4066u);  // end of file unchanged
  EXPECT_EQ(U32At(after1, 3256), 3256u);
  EXPECT_GT(U16At(after1, 3256 + 8), 0);
  splitOnce();
  std::string after2 = Bytes();
  EXPECT_EQ(U32At(after2, 8), 0u);
  EXPECT_EQ(U32At(after2, 0), 4066u);
  EXPECT_EQ(after2.size(), 4066u);
  splitOnce();
  std::string after3 = Bytes();
  // With the list empty the third split has to extend the file by one node: 4066 + 810 = 4876.
  EXPECT_EQ(U32At(after3, 0), 4876u);
  EXPECT_EQ(after3.size(), 4876u);
  BtreeCheckReport r = BtreeCheck(Path());
  EXPECT_TRUE(r.ok) << (r.problems.empty() ? "" : r.problems[0]);
  EXPECT_EQ(r.freeNodes, 0u);
}

TEST_F(BtreeFormatTest, ShortFilesAreRefusedAndLeftAsTheyAre) {
  // All three lengths are short of the 16-byte header. An existing file of length 0 is not treated
  // like a missing one: it is refused and gets no header.
  for (size_t len : {0, 1, 15}) {
    dir.Write("SHORT.NDX", std::string(len, '\x10'));
    IndexHandle ix;
    EXPECT_EQ(ix.Open(Path("SHORT.NDX")), 4) << len;
    EXPECT_EQ(Bytes("SHORT.NDX").size(), len);
  }
}

TEST_F(BtreeFormatTest, HeaderOfOtherShapeIsRefused) {
  {
    IndexHandle ix(12, 20, 9);
    ASSERT_EQ(ix.Open(Path()), 0);
  }
  // The order, the key length and then both differ from the header. The height factor is not
  // stored in the file, so it plays no part here.
  for (auto [k, d] : {std::pair<uint16_t, uint16_t>{12, 19}, {11, 20}, {1, 1}}) {
    IndexHandle other(k, d, 9);
    EXPECT_EQ(other.Open(Path()), 4) << k << "/" << d;
  }
}

TEST_F(BtreeFormatTest, NamesLongerThan64CharactersAreRefused) {
  std::string base = dir.path() + "/";
  // The directory path with its slash may take at most 60 characters; beyond that the unsigned
  // subtraction would wrap.
  std::string exact = base + std::string(64 - base.size() - 4, 'N') + ".NDX";
  ASSERT_EQ(exact.size(), 64u);
  IndexHandle fits;
  EXPECT_EQ(fits.Open(exact), 0);
  std::string longer = base + std::string(65 - base.size() - 4, 'N') + ".NDX";
  IndexHandle refused;
  EXPECT_EQ(refused.Open(longer), 3);
  // The refusal must come before the file is created; substr strips the directory to leave the
  // bare name.
  EXPECT_FALSE(dir.Exists(longer.substr(base.size())));
}

TEST_F(BtreeFormatTest, UnopenableFilesGiveStatus3) {
  IndexHandle inMissingDir;
  EXPECT_EQ(inMissingDir.Open(dir.path() + "/NODIR/MORQ.NDX"), 3);
  // Root is not held back by permission bits, so the read-only file would open and the check would
  // mean nothing.
  if (geteuid() != 0) {
    dir.Write("RO.NDX", std::string(16, '\0'));
    chmod(Path("RO.NDX").c_str(), 0444);
    IndexHandle ro;
    EXPECT_EQ(ro.Open(Path("RO.NDX")), 3);
    EXPECT_EQ(Bytes("RO.NDX").size(), 16u);
  }
}

TEST_F(BtreeFormatTest, HeaderWriteFailureOfANewFileLeavesNoFile) {
  // Creating an index writes just the header, so failing every write hits that one.
  BtreeSetFaultHook([](const BtreeIoEvent& e) {
    return e.kind == BtreeIoKind::Write ? BtreeFaultAction::Fail : BtreeFaultAction::Proceed;
  });
  IndexHandle ix;
  EXPECT_EQ(ix.Open(Path()), 5);
  BtreeSetFaultHook(nullptr);
  EXPECT_FALSE(dir.Exists("MORQ.NDX"));
  IndexHandle again;
  // This succeeds only with the hook cleared, and shows that the failed attempt left nothing in
  // the way.
  EXPECT_EQ(again.Open(Path()), 0);
  EXPECT_EQ(Bytes().size(), 16u);
}

TEST_F(BtreeFormatTest, ClosingAWorkAreaThatIsNotOpenClosesNothing) {
  IndexHandle ix;
  ASSERT_EQ(ix.Open(Path()), 0);
  std::vector<uint16_t> never(ix.wa().size(), 0);
  BtreeStatus status = 99;
  BtreeClose(never, status);
  EXPECT_EQ(status, -1);
  // The open one still works, and closes once.
  EXPECT_EQ(ix.Insert("STILLOPEN123", 1), 0);
  // Taken while the index is open, the copy carries the same words as a work area that closes
  // properly. That it is refused after the real Close shows that those words alone do not make an
  // index open.
  std::vector<uint16_t> copy = ix.wa();
  EXPECT_EQ(ix.Close(), 0);
  BtreeClose(copy, status);
  EXPECT_EQ(status, -1);
  int32_t rec = 0;
  BtreeInsert("AFTERCLOSE12", copy, rec, status);
  EXPECT_EQ(status, 4);
}

TEST_F(BtreeFormatTest, WorkAreaTooSmallOrParametersOutOfRangeAreRefused) {
  std::vector<uint16_t> small(100, 0);
  BtreeStatus status = 99;
  BtreeOpen(Path(), 12, 20, 9, small, status);
  EXPECT_EQ(status, 4);
  // Ample room for the cases with a zero parameter, so their status 4 comes from the parameter and
  // not from the size.
  std::vector<uint16_t> big(40000, 0);
  BtreeOpen(Path(), 0, 20, 9, big, status);
  EXPECT_EQ(status, 4);
  BtreeOpen(Path(), 12, 0, 9, big, status);
  EXPECT_EQ(status, 4);
  // A node would take 10 + 4000 * 20 = 80010 bytes, more than 65535.
  BtreeOpen(Path(), 12, 2000, 9, big, status);  // nodes beyond the 16-bit layout
  EXPECT_EQ(status, 4);
  EXPECT_FALSE(dir.Exists("MORQ.NDX"));
}

}  // namespace

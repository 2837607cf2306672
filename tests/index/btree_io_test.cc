// The gathered write lays its pieces end to end exactly as one write of
// their joined bytes would, past the pieces one call may carry and with
// empty pieces among them; while a fault hook watches it is that one write.
#include "index/btree_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(WriteGatheredTest, PiecesLandEndToEndAsOneWriteWouldLayThem) {
  TempDir dir;
  const std::string path = dir.path() + "/F";
  for (size_t count : {size_t(1), size_t(3), size_t(1500), size_t(2048)}) {
    std::vector<std::string> texts;
    std::string joined = "head:";
    for (size_t i = 0; i < count; ++i) texts.push_back(i % 7 == 3 ? "" : std::to_string(i * 31) + ",");
    std::vector<btree_io::WritePiece> pieces;
    for (const std::string& t : texts) {
      pieces.push_back({t.data(), t.size()});
      joined += t;
    }
    for (bool watched : {false, true}) {
      int writes = 0;
      if (watched) {
        BtreeSetFaultHook([&](const BtreeIoEvent& e) {
          writes += e.kind == BtreeIoKind::Write;
          return BtreeFaultAction::Proceed;
        });
      }
      dir.Write("F", "head:");
      int fd = open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(btree_io::WriteGathered(fd, path, pieces, 5));
      close(fd);
      BtreeSetFaultHook(nullptr);
      EXPECT_EQ(dir.Read("F"), joined) << count << " pieces, watched " << watched;
      if (watched) {
        EXPECT_EQ(writes, 1);
      }
    }
  }
}

}  // namespace

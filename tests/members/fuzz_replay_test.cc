// Replays the seeds and findings of the members' fuzz targets
// (fuzz/corpus/<target>/) through the same calls as the targets, so that
// every input that once went wrong stays a regression test under the
// sanitizers of the normal test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "members/zip/sfx_scan.h"
#include "members/zip/store_member.h"
#include "members/zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;

class NullLog : public LogSink {
 public:
  void LogLine(std::string_view) override {}
};

std::vector<std::vector<unsigned char>> Inputs(const char* target) {
  std::vector<std::vector<unsigned char>> out;
  fs::path dir = fs::path(MORQ_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Gives the number of rows the walk stored.
int ZipWalk(std::span<const unsigned char> bytes, bool useCentral) {
  MemberTable table;
  NullLog log;
  CollectContext ctx{table, log, "FUZZ.ZIP", true};
  ArcReader r;
  r.UseCentral = useCentral;
  int16_t status = 0;
  int members = 0;
  ArcOpenBuffer(r, bytes, ArcKind::Zip, "*.*", status);
  while (status == 0) {
    if (table.LastMember > MemberLimit) table.LastMember = 0;
    StoreMember(ctx, r);
    ++members;
    ArcFindNext(r, status);
  }
  ArcClose(r);
  return members;
}

}  // namespace

TEST(FuzzReplay, ZipWalk) {
  auto inputs = Inputs("zip_walk_fuzz");
  ASSERT_FALSE(inputs.empty());
  for (const auto& in : inputs) {
    // Every member header takes at least 30 bytes.
    EXPECT_LE(size_t(ZipWalk(in, true)) * 30, in.size());
    EXPECT_LE(size_t(ZipWalk(in, false)) * 30, in.size());
  }
}

TEST(FuzzReplay, ArcWalk) {
  auto inputs = Inputs("arc_walk_fuzz");
  ASSERT_FALSE(inputs.empty());
  for (const auto& in : inputs) {
    if (in.empty()) continue;
    ArcReader r;
    int16_t status = 0;
    ArcOpenBuffer(r, std::span<const unsigned char>(in).subspan(1), ArcKind::Arc, "*.*", status);
    while (status == 0) {
      std::string name(12, ' '), method(8, ' ');
      int32_t len = 0;
      ArcMemberName(r, name, len);
      ArcMemberMethod(r, method);
      EXPECT_LE(len, 13);
      ArcFindNext(r, status);
    }
    ArcClose(r);
  }
}

TEST(FuzzReplay, SfxScan) {
  auto inputs = Inputs("sfx_scan_fuzz");
  ASSERT_FALSE(inputs.empty());
  for (const auto& in : inputs) {
    MemberTable table;
    NullLog log;
    CollectContext ctx{table, log, "FUZZ.EXE", true};
    ByteSource src;
    src.OpenBuffer(in);
    (void)HasZipEndIn(src);
    ScanSfxMembersIn(ctx, src);
    EXPECT_GE(table.LastMember, -1);
    EXPECT_LE(table.LastMember, MemberLimit - 1);
  }
}

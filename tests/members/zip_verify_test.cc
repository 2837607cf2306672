// Verification of ZIP members: a stated CRC that the data does not give is
// replaced by the data's CRC with a line, in a ZIP upload and behind a
// self-extractor's stub; members that cannot be decoded keep their CRC; a
// bound stops it; without verify nothing changes.
#include "members/zip/zip_verify.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dos/crc32.h"
#include "members/base/member_text.h"
#include "members/decode/decode_budget.h"
#include "tests/members/collector_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

std::string Upload() {
  ZipMember fake;
  fake.Name = "AD.TXT";
  fake.Data = "an advertisement";
  fake.Crc = 0x12345678;  // the CRC of a file the board already has
  ZipMember imploded;
  imploded.Name = "OLD.BIN";
  imploded.Data = "xx";
  imploded.Method = 6;
  return ZipWriter().Add("GOOD.TXT", "good data").Add(fake).Add(imploded).Build();
}

const std::string kAdCrc = CrcText(Crc32(0, "an advertisement", 16));

TEST(ZipVerify, AMemberIsIdentifiedByTheCrcOfItsData) {
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify);
    CollectorFixture f("UP.ZIP");
    f.Ctx.Verify = verify;
    f.Dir.Write("UP.ZIP", Upload());
    ASSERT_TRUE(ListZipMembers(f.Ctx));
    const auto crcs = f.Column(kColCrc);
    ASSERT_EQ(crcs.size(), 3u);
    EXPECT_EQ(crcs[0], CrcText(Crc32(0, "good data", 9)));
    EXPECT_EQ(crcs[1], verify ? kAdCrc : "12345678");
    std::string log;
    for (const auto& l : f.Log.Lines) log += l + "\n";
    if (verify) {
      EXPECT_NE(log.find("UP.ZIP member AD.TXT: stated CRC-32 12345678 but its data gives " + kAdCrc +
                         " - damaged"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("member OLD.BIN: not verified"), std::string::npos) << log;
      EXPECT_EQ(log.find("GOOD.TXT:"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("member"), std::string::npos) << log;
    }
  }
}

TEST(ZipVerify, BehindAStubToo) {
  CollectorFixture f("UP.EXE");
  f.Ctx.Verify = true;
  f.Dir.Write("UP.EXE", ZipWriter().Prefix("MZ" + std::string(3000, '\x90')).Add([] {
    ZipMember m;
    m.Name = "AD.TXT";
    m.Data = "an advertisement";
    m.Crc = 0x12345678;
    return m;
  }()).Build());
  ScanSfxMembers(f.Ctx);
  ASSERT_EQ(f.Column(kColCrc), std::vector<std::string>{kAdCrc});
}

TEST(ZipVerify, InANestedZipToo) {
  unsetenv("PKUNZIP");
  CollectorFixture f("UP.ZIP");
  f.Ctx.Verify = true;
  f.Dir.Write("UP.ZIP", ZipWriter().Add("INNER.ZIP", Upload()).Build());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  ListNestedZips(f.Ctx);
  const auto crcs = f.Column(kColCrc);
  ASSERT_EQ(crcs.size(), 4u);
  EXPECT_EQ(crcs[2], kAdCrc);
}

TEST(ZipVerify, ABoundKeepsTheStatedCrcWithALine) {
  CollectorFixture f("UP.ZIP");
  DecodeLimits limits;
  limits.RunBytes = 4;
  DecodeBudget budget(limits);
  f.Ctx.Budget = &budget;
  f.Ctx.Verify = true;
  f.Dir.Write("UP.ZIP", Upload());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Column(kColCrc)[1], "12345678");
  std::string log;
  for (const auto& l : f.Log.Lines) log += l + "\n";
  EXPECT_NE(log.find("GOOD.TXT: not verified - stopped at the 4 bytes limit per run"), std::string::npos)
      << log;
}

}  // namespace

// A forged CRC-32 in the headers of a member packed by bzip2 or LZMA (as
// Python's zipfile writes them) is found out as deflate's is: the member is
// identified by the CRC of its data.
TEST(ZipVerify, AForgedCrcIsFoundOutWhateverTheMethod) {
  for (const char* method : {"ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"}) {
    SCOPED_TRACE(method);
    CollectorFixture f("UP.ZIP");
    f.Ctx.Verify = true;
    const std::string make = std::string("cd '") + f.Dir.path() +
                             "' && python3 -c \"import zipfile; z = zipfile.ZipFile('UP.ZIP', 'w', zipfile." +
                             method + "); z.writestr('AD.TXT', 'an advertisement' * 50); z.close()\"";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no python3 zipfile";
    std::string zip = f.Dir.Read("UP.ZIP");
    // The stated CRC in the local header (offset 14) and the central entry (16).
    const size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (size_t at : {size_t(14), central + 16}) zip.replace(at, 4, "\x78\x56\x34\x12", 4);
    f.Dir.Write("UP.ZIP", zip);
    ASSERT_TRUE(ListZipMembers(f.Ctx));
    std::string data;
    for (int i = 0; i < 50; ++i) data += "an advertisement";
    EXPECT_EQ(f.Column(kColCrc), std::vector<std::string>{CrcText(Crc32(0, data.data(), data.size()))});
    ASSERT_EQ(f.Log.Lines.size(), 1u);
    EXPECT_NE(f.Log.Lines[0].find("stated CRC-32 12345678 but its data gives"), std::string::npos)
        << f.Log.Lines[0];
  }
}

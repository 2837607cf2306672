// Nested ZIPs packed with every ZIP method end to end: bzip2, LZMA, XZ and
// Zstandard are decoded in-process, so their members are caught with no
// extractor on PATH; a method only the external extractor decodes
// (deflate64) is caught with it and, without it, gets a line that names
// what is missing instead of blaming the upload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/driver/run_fixture.h"
#include "tests/support/method_packer.h"
#include "tests/support/zip_writer.h"

namespace {

class NestedMethodsTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    MakeZip(Node() + "/BASE.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"C.TXT", "gamma\n"}});
    ASSERT_EQ(Upload("BASE.ZIP").exitCode, 0);
    std::filesystem::create_directories(Node() + "/src");
    MakeZip(Node() + "/src/INNER.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"C.TXT", "gamma\n"}});
  }
  RunResult Upload(const std::string& name, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> e{"MORQ_DRIVE_U=" + Node()};
    e.insert(e.end(), env.begin(), env.end());
    return Run({"U:\\" + name, "UPLOAD"}, e);
  }
  // OUTER.ZIP holding INNER.ZIP packed by 7-Zip with `method`.
  bool SevenZip(const std::string& outer, const std::string& method) const {
    return std::system(("cd '" + Node() + "/src' && 7zz a -bd -tzip -mm=" + method + " '../" + outer +
                        "' INNER.ZIP >/dev/null 2>&1").c_str()) == 0;
  }
};

TEST_F(NestedMethodsTest, EveryLibraryMethodIsCaughtWithoutAnExtractor) {
  const std::vector<std::string> noExtractor{"PATH=/nonexistent"};
  for (const char* method : {"BZip2", "LZMA", "XZ"}) {
    const std::string outer = std::string("OUT") + method + ".ZIP";
    ASSERT_TRUE(SevenZip(outer, method)) << method;
    RunResult r = Upload(outer, noExtractor);
    EXPECT_EQ(r.exitCode, 2) << method << "\n" << Log();  // 3 of 4 rows, INNER.ZIP's own aside
  }
  ZipWriter()
      .Add(MethodMember("INNER.ZIP", dir().Read("node/src/INNER.ZIP"), 93))
      .WriteTo(Node() + "/OUTZSTD.ZIP");
  EXPECT_EQ(Upload("OUTZSTD.ZIP", noExtractor).exitCode, 2) << Log();
  EXPECT_EQ(Log().find("NOT a .ZIP"), std::string::npos) << Log();
}

TEST_F(NestedMethodsTest, AMissingExtractorIsNamedAndTheUploadNotBlamed) {
  ASSERT_TRUE(SevenZip("OUT64.ZIP", "Deflate64"));
  RunResult without = Upload("OUT64.ZIP", {"PATH=/nonexistent"});
  EXPECT_EQ(without.exitCode, 0);  // the tester's codes stay: nothing was found
  EXPECT_NE(Log().find("*** INNER.ZIP within U:\\OUT64.ZIP NOT checked: its method (deflate64) needs "
                       "unzip, which is not found; run morq-index config (dpkg -s unzip)\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("NOT a .ZIP"), std::string::npos) << Log();
  // A PKUNZIP that names a missing program is named too.
  Upload("OUT64.ZIP", {"PKUNZIP=/nonexistent/pkunzip"});
  EXPECT_NE(Log().find("needs /nonexistent/pkunzip, which is not found; run morq-index config (PKUNZIP names it)"), std::string::npos) << Log();
  // With the extractor there, the same upload is caught.
  EXPECT_EQ(Upload("OUT64.ZIP").exitCode, 2) << Log();
}

}  // namespace

// Fixture for morq-hook's end-to-end tests: a board (BoardTest) with an FTP
// tree and a quarantine directory beside it, a way to run the built
// morq-hook in the node directory, and the check of a JSON report against
// schema 1.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/run_fixture.h"

// Gives a test a board with an FTP tree and a quarantine directory, runs the hook program against
// it and examines what comes out. The constructor makes both directories before the test body
// starts; a test then writes its configuration with WriteIni, calls Hook, and can ask StrayEntries
// what was left behind. ExpectSchema works apart from the fixture, on a report already parsed as
// JSON.
class HookTest : public BoardTest {
 protected:
  HookTest() {
    std::filesystem::create_directories(Ftp());
    std::filesystem::create_directories(Quarantine());
  }
  std::string Ftp() const { return dir().path() + "/ftp"; }
  std::string Quarantine() const { return dir().path() + "/quarantine"; }
  void WriteIni(const std::string& text) const { dir().Write("home/MORQ.INI", text); }
  RunResult Hook(const std::vector<std::string>& words, const std::vector<std::string>& env = {},
                 long fileSizeLimit = 0) const {
    // Points TMPDIR into the test directory, so that temporary files placed by it and not removed
    // show up in StrayEntries.
    std::vector<std::string> all{"TMPDIR=" + dir().path()};
    all.insert(all.end(), env.begin(), env.end());
    return RunProgram(MORQ_HOOK_BINARY, words, all, fileSizeLimit);
  }
  // Entries the runs left in the test directory beside the board's own.
  std::vector<std::string> StrayEntries() const {
    static const std::set<std::string> kBoard{"home", "index", "node", "ftp", "quarantine",
                                              "MORQ.LOG", "reports"};
    std::vector<std::string> stray;
    // Looks at the top level alone: a file left inside ftp or node is not reported.
    for (const auto& e : std::filesystem::directory_iterator(dir().path())) {
      std::string name = e.path().filename().string();
      // rfind from position 0 is a prefix test, so a name such as stdout1 is passed over while
      // my-stdout counts as stray.
      if (!kBoard.count(name) && name.rfind("stdout", 0) != 0 && name.rfind("stderr", 0) != 0)
        stray.push_back(name);
    }
    return stray;
  }
};

// Checks a report against schema 1; adds a failure per departure.
inline void ExpectSchema(const nlohmann::json& j) {
  static const std::set<std::string> kVerdicts{"accepted", "accepted-with-duplicates", "declined",
                                               "declined-100", "infected", "none"};
  // ASSERT guards the types that later lines convert or walk through, and leaves this function on
  // failure; EXPECT notes the failure and goes on. Leaving here does not end the calling test.
  ASSERT_TRUE(j.is_object());
  // A report without the key reads as 0 and so fails.
  EXPECT_EQ(j.value("schema", 0), 1);
  EXPECT_TRUE(j["upload"].is_string());
  EXPECT_TRUE(j["mode"] == "upload" || j["mode"] == "test") << j["mode"];
  ASSERT_TRUE(j["verdict"].is_string());
  EXPECT_TRUE(kVerdicts.count(j["verdict"].get<std::string>())) << j["verdict"];
  ASSERT_TRUE(j["exit_code"].is_number_integer());
  EXPECT_GE(j["exit_code"].get<int>(), 0);
  EXPECT_LE(j["exit_code"].get<int>(), 255);
  for (const char* k : {"members_total", "duplicates", "percent"})
    EXPECT_TRUE(j[k].is_number_integer()) << k;
  ASSERT_TRUE(j["members"].is_array());
  EXPECT_EQ(j["members"].size(), j["members_total"].get<size_t>());
  for (const auto& m : j["members"]) {
    EXPECT_TRUE(m["name"].is_string());
    ASSERT_TRUE(m["crc"].is_string());
    std::string crc = m["crc"];
    EXPECT_EQ(crc.size(), 8u);
    // With the length check above this demands eight upper-case hex digits: 0A1B2C3D passes,
    // 0a1b2c3d does not.
    EXPECT_EQ(crc.find_first_not_of("0123456789ABCDEF"), std::string::npos) << crc;
    ASSERT_TRUE(m["date"].is_string());
    std::string date = m["date"];
    // An empty date is allowed; otherwise it must be six digits, whose calendar range is not
    // checked.
    EXPECT_TRUE(date.empty() || (date.size() == 6 && date.find_first_not_of("0123456789") ==
                                                         std::string::npos))
        << date;
    EXPECT_TRUE(m["mark"] == "dup" || m["mark"] == "ad" || m["mark"] == "") << m["mark"];
    EXPECT_TRUE(m["exempt"].is_boolean());
    EXPECT_TRUE(m["earlier_source"].is_string() || m["earlier_source"].is_null());
    // The unsigned check turns away negative and fractional sizes.
    EXPECT_TRUE(m["size"].is_number_unsigned() || m["size"].is_null()) << m["size"];
  }
  // The virus scan: null without [scan].
  const auto& scan = j["scan"];
  ASSERT_TRUE(scan.is_null() || scan.is_object()) << scan;
  if (scan.is_object()) {
    EXPECT_TRUE(scan["result"] == "clean" || scan["result"] == "infected" ||
                scan["result"] == "failed")
        << scan["result"];
    ASSERT_TRUE(scan["found"].is_array());
    // The list is empty exactly when the result is not infected: a clean or failed scan may name
    // no finding, and an infected one needs at least one.
    EXPECT_EQ(scan["found"].empty(), scan["result"] != "infected");
    for (const auto& f : scan["found"])
      EXPECT_TRUE(f["member"].is_string() && f["signature"].is_string()) << f;
    EXPECT_TRUE(scan["failure"].is_string() || scan["failure"].is_null());
    EXPECT_TRUE(scan["accepted_unscanned"].is_boolean());
  }
}

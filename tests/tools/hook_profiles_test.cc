// Every host profile of morq-hook end to end on one board: the six outcomes
// (accepted, with duplicates, declined, declined at 100 %, error, no
// verdict) with the profile's exit codes, what goes to standard output (the
// reason, the JSON report, nothing), where the node files go and what
// happens to a declined upload.
#ifdef MORQ_HOOK_BINARY
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/hook_fixture.h"

namespace {

struct ProfileCase {
  const char* host;
  std::array<int, 6> codes;  // accepted, dups, declined, declined-100, error, no verdict
  bool reasonOnStdout;
  bool jsonOnStdout;
  bool quarantine;  // declines and no-verdict uploads are moved away
  bool glftpd;      // NAME DIR CRC words, caller from $USER
  bool nodeIsCwd;   // PCBFAIL.TXT where the host runs it
};

const ProfileCase kCases[] = {
    {"pcboard", {0, 1, 2, 3, 5, 0}, false, false, false, false, true},
    {"synchronet", {0, 0, 1, 1, 1, 1}, true, false, false, false, false},
    {"mystic", {0, 0, 1, 1, 1, 1}, false, false, false, false, false},
    {"wwiv", {0, 0, 1, 1, 1, 1}, false, false, false, false, false},
    {"maximus", {0, 0, 1, 1, 1, 1}, false, false, false, false, false},
    {"mbse", {0, 0, 1, 1, 1, 1}, false, false, false, false, false},
    {"glftpd", {0, 0, 2, 2, 1, 2}, true, false, false, true, false},
    {"proftpd", {0, 0, 1, 1, 1, 1}, true, false, true, false, false},
    {"pureftpd", {0, 0, 1, 1, 1, 1}, false, false, true, false, false},
    {"enigma", {0, 0, 1, 1, 2, 2}, false, true, false, false, false},
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.host; }

const char* const kVerdicts[] = {"accepted", "accepted-with-duplicates", "declined",
                                 "declined-100", "none", "none"};

class HookProfileTest : public HookTest, public ::testing::WithParamInterface<ProfileCase> {
 protected:
  void SetUp() override {
    WriteConfig();
    WriteIni("[members]\nformats = rar\n[hook]\nquarantine = " + Quarantine() + "\n");
  }

  // Uploads `name` into the FTP tree and runs the profile's hook line on it;
  // checks the exit code, standard output, the report and the file's place.
  void Expect(const std::string& name, int outcome) {
    const ProfileCase& c = GetParam();
    SCOPED_TRACE(std::string(c.host) + " " + name + " " + kVerdicts[outcome]);
    std::string report = dir().path() + "/reports/" + name + ".json";
    std::filesystem::create_directories(dir().path() + "/reports");
    std::vector<std::string> words{"--host", c.host};
    if (!c.jsonOnStdout) words.insert(words.end(), {"--report", "json=" + report});
    if (c.glftpd)
      words.insert(words.end(), {name, Ftp(), "000000"});
    else
      words.push_back(Ftp() + "/" + name);
    std::filesystem::remove(Node() + "/PCBFAIL.TXT");  // as the board's script does
    RunResult r = Hook(words, {"USER=gluser"});
    EXPECT_EQ(r.exitCode, c.codes[outcome]) << r.err;

    const bool declined = outcome == 2 || outcome == 3;
    nlohmann::json j;
    if (c.jsonOnStdout) {
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line of JSON and nothing else";
      j = nlohmann::json::parse(r.out);
    } else {
      j = nlohmann::json::parse(dir().Read("reports/" + name + ".json"));
      if (c.reasonOnStdout && declined) {
        EXPECT_NE(r.out.find(" Dup          A.TXT\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Upload declined: duplicates.\n"), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
    ExpectSchema(j);
    EXPECT_EQ(j["verdict"], kVerdicts[outcome]);
    EXPECT_EQ(j["exit_code"], c.codes[outcome]);
    EXPECT_EQ(j["host"], c.host);
    EXPECT_EQ(j["upload"], Ftp() + "/" + name);

    const bool moved = c.quarantine && (declined || outcome == 5);
    EXPECT_EQ(std::filesystem::exists(Ftp() + "/" + name), !moved);
    EXPECT_EQ(std::filesystem::exists(Quarantine() + "/" + name), moved);
    if (moved) {
      EXPECT_EQ(j["moved_to"], Quarantine() + "/" + name);
    }
    EXPECT_EQ(NodeHas("PCBFAIL.TXT"), c.nodeIsCwd && declined);
    EXPECT_EQ(StrayEntries(), std::vector<std::string>{}) << "the private node directory stays";
  }
};

TEST_P(HookProfileTest, OutcomesGiveTheHostsCodesAndOutputs) {
  MakeZip(Ftp() + "/BASE.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"C.TXT", "gamma\n"}});
  MakeZip(Ftp() + "/D1.ZIP", {{"A.TXT", "alpha\n"}, {"U1.TXT", "u1\n"}, {"U2.TXT", "u2\n"}});
  MakeZip(Ftp() + "/D2.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"U3.TXT", "u3\n"}});
  MakeZip(Ftp() + "/D3.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"C.TXT", "gamma\n"}});
  dir().Write("ftp/BROKEN.ZIP", "PK\x03\x04 not an archive");
  MakeZip(Ftp() + "/LATE.ZIP", {{"L.TXT", "late\n"}});
  // Every member stores only a BLAKE2 hash: none is identified.
  std::filesystem::copy_file(std::string(MORQ_SOURCE_DIR) + "/tests/fixtures/rar/rar5_blake2.rar",
                             Ftp() + "/BLAKE2.RAR");

  Expect("BASE.ZIP", 0);
  Expect("D1.ZIP", 1);
  Expect("D2.ZIP", 2);
  Expect("D3.ZIP", 3);
  Expect("BROKEN.ZIP", 5);
  Expect("BLAKE2.RAR", 5);
  BoardConfig broken;
  broken.indexDir = dir().path() + "/no/such/index";
  WriteConfig(broken);
  Expect("LATE.ZIP", 4);

  std::string log = Log();
  if (GetParam().glftpd) {
    EXPECT_NE(log.find("/BASE.ZIP | gluser"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HookProfileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.host); });

}  // namespace
#endif  // MORQ_HOOK_BINARY

// morq-hook with the virus scan, against the tests' own clamd: an infected
// upload is its own outcome (the exit map's seventh code, "infected" in the
// JSON report with the signatures found) and is quarantined as a decline; a
// held upload (the daemon does not answer) is an error, and where the host
// ignores exit codes it is moved to the quarantine too. A finding in a
// decoded member names its nested path; a member's stream that fails holds.
#ifdef MORQ_HOOK_BINARY
#include <gtest/gtest.h>

#include <filesystem>

#include "members/decode/crc16_arc.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/zip_writer.h"
#include "tests/tools/hook_fixture.h"

namespace {

class HookScanTest : public HookTest {
 protected:
  void SetUp() override {
    if (ClamdProgram().empty()) GTEST_SKIP() << kNoClamd;
    std::string why;
    ASSERT_TRUE(daemon_.Start(why)) << why;
    WriteConfig();
    Scan("");
  }
  void Scan(const std::string& more) const {
    WriteIni("[hook]\nquarantine = " + Quarantine() + "\n[scan]\nclamd = " + daemon_.Socket() +
             "\n" + more);
  }
  nlohmann::json Report(const RunResult& r) const {
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ExpectSchema(j);
    return j;
  }
  ClamdDaemon daemon_;
};

TEST_F(HookScanTest, InfectedIsItsOwnOutcome) {
  MakeZip(Ftp() + "/UP.ZIP", {{"README.TXT", "hello\r\n"}, {"EICAR.COM", EicarBytes()}});
  RunResult r = Hook({"--host", "enigma", Ftp() + "/UP.ZIP"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  nlohmann::json j = Report(r);
  EXPECT_EQ(j["verdict"], "infected");
  EXPECT_EQ(j["members_total"], 2);
  EXPECT_EQ(j["scan"]["result"], "infected");
  ASSERT_EQ(j["scan"]["found"].size(), 1u);
  EXPECT_EQ(j["scan"]["found"][0]["signature"], kEicarSignature);
  EXPECT_NE(j["scan"]["found"][0]["member"].get<std::string>().find("UP.ZIP"), std::string::npos);
  EXPECT_EQ(IndexFile("MORQ.DAT"), "");

  // The seventh code of the map; five codes let it follow the decline's.
  EXPECT_EQ(Hook({"--exit-map", "0,1,2,3,4,0,9", Ftp() + "/UP.ZIP"}).exitCode, 9);
  EXPECT_EQ(Hook({"--exit-map", "0,1,7,3,4", Ftp() + "/UP.ZIP"}).exitCode, 7);
}

// A finding in a decoded member names it by its nested path: the daemon
// cannot unpack ARC, the member's own stream finds it.
TEST_F(HookScanTest, MemberFindingNamesItsNestedPath) {
  Scan("[members]\nformats = arc\n");
  const std::string eicar = EicarBytes();
  dir().Write("ftp/UP.ARC", BuildArc({{"EICAR.COM", eicar, 2, Crc16Arc(0, eicar.data(), eicar.size())}}));
  RunResult r = Hook({"--host", "enigma", Ftp() + "/UP.ARC"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  nlohmann::json j = Report(r);
  EXPECT_EQ(j["verdict"], "infected");
  ASSERT_EQ(j["scan"]["found"].size(), 1u) << j;
  EXPECT_EQ(j["scan"]["found"][0]["member"], "UP.ARC -> EICAR.COM");
  EXPECT_EQ(j["scan"]["found"][0]["signature"], kEicarSignature);
  EXPECT_EQ(IndexFile("MORQ.DAT"), "");
}

// A member's stream the daemon refuses (past its limit) holds the upload,
// with the member named in the failure.
TEST_F(HookScanTest, MemberStreamPastTheLimitIsHeld) {
  Scan("[members]\nverify = yes\n");
  MakeZip(Ftp() + "/UP.ZIP", {{"ZERO.BIN", std::string(kDaemonStreamLimit * 2, '\0')}});
  RunResult r = Hook({"--host", "enigma", Ftp() + "/UP.ZIP"});
  nlohmann::json j = Report(r);
  EXPECT_EQ(j["exit_code"], r.exitCode);
  EXPECT_EQ(j["verdict"], "none");
  EXPECT_NE(j["error"].get<std::string>().find("virus scan failed"), std::string::npos) << j;
  EXPECT_EQ(j["scan"]["result"], "failed");
  EXPECT_NE(j["scan"]["failure"].get<std::string>().find(
                "(the member UP.ZIP -> ZERO.BIN is larger than the daemon's StreamMaxLength)"),
            std::string::npos)
      << j;
  EXPECT_EQ(j["scan"]["accepted_unscanned"], false);
  EXPECT_EQ(IndexFile("MORQ.DAT"), "");
}

TEST_F(HookScanTest, CleanUploadReportsTheScan) {
  MakeZip(Ftp() + "/UP.ZIP", {{"README.TXT", "hello\r\n"}});
  RunResult r = Hook({"--host", "enigma", Ftp() + "/UP.ZIP"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = Report(r);
  EXPECT_EQ(j["verdict"], "accepted");
  EXPECT_EQ(j["scan"]["result"], "clean");
}

// pure-ftpd ignores the exit code: the hook itself moves the upload away,
// infected as a decline, held because the daemon did not answer in time.
TEST_F(HookScanTest, FtpHostQuarantinesInfectedAndHeld) {
  MakeZip(Ftp() + "/SICK.ZIP", {{"EICAR.COM", EicarBytes()}});
  RunResult r = Hook({"--host", "pureftpd", "--report", "json", Ftp() + "/SICK.ZIP"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Report(r)["action"], "moved");
  EXPECT_FALSE(std::filesystem::exists(Ftp() + "/SICK.ZIP"));
  EXPECT_TRUE(std::filesystem::exists(Quarantine() + "/SICK.ZIP"));

  Scan("timeout = 1\n");
  daemon_.Pause();
  MakeZip(Ftp() + "/LATE.ZIP", {{"README.TXT", "hello\r\n"}});
  r = Hook({"--host", "pureftpd", "--report", "json", Ftp() + "/LATE.ZIP"});
  daemon_.Resume();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  nlohmann::json j = Report(r);
  EXPECT_EQ(j["verdict"], "none");
  EXPECT_EQ(j["scan"]["result"], "failed");
  EXPECT_NE(j["error"].get<std::string>().find("virus scan failed"), std::string::npos) << j;
  EXPECT_EQ(j["action"], "moved");
  EXPECT_TRUE(std::filesystem::exists(Quarantine() + "/LATE.ZIP"));
  EXPECT_NE(r.err.find("the upload is held"), std::string::npos) << r.err;
}

}  // namespace
#endif

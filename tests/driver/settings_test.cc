// MORQ.INI: keys by section, values by kind, and a warning naming file,
// line and key for everything that is not used.
#include "driver/settings.h"

#include <gtest/gtest.h>

namespace {

// One text mixes the accepted spellings: section and key names in either case, lists split by
// commas or blanks, sizes with and without a blank before the unit, LF and CR LF line ends, and a
// comment after a value. None of them may cause a warning.
TEST(Settings, ReadsEveryKindOfValue) {
  Settings s;
  ParseSettingsText(
      "; a comment\n"
      "[Members]\n"
      "formats = ZIP arj, rar  7z\n"
      "verify = yes\n"
      "[limits]\n"
      "archive_bytes = 64 MiB\n"
      "run_bytes = 2G\n"
      "seconds = 30s\n"
      "[index]\r\n"
      "POWER_LOSS = on\r\n"
      "lock_wait = 5\n"
      "io_uring = no\n"
      "[hook]\n"
      "quarantine = /srv/ftp/quarantine ; inline comment\n"
      "[scan]\n"
      "clamd = 127.0.0.1:3310\n"
      "timeout = 45\n"
      "on_failure = Accept\n",
      "MORQ.INI", s);
  // front() is evaluated only when the check fails, that is when the list has an entry.
  EXPECT_TRUE(s.Warnings.empty()) << s.Warnings.front();
  EXPECT_EQ(s.Formats, (std::vector<std::string>{"zip", "arj", "rar", "7z"}));
  EXPECT_TRUE(s.Verify);
  // The cast comes before the shift because 2 << 30 does not fit a 32-bit int; 64 MiB is 67108864
  // bytes.
  EXPECT_EQ(s.Limits.ArchiveBytes, uint64_t(64) << 20);
  EXPECT_EQ(s.Limits.RunBytes, uint64_t(2) << 30);
  EXPECT_EQ(s.Limits.Seconds, 30u);
  EXPECT_TRUE(s.PowerLoss);
  EXPECT_EQ(s.LockWaitSeconds, 5u);
  EXPECT_FALSE(s.IoUring);
  EXPECT_EQ(s.HookQuarantine, "/srv/ftp/quarantine");
  EXPECT_TRUE(s.ScanOn);
  EXPECT_EQ(s.ScanClamd, "127.0.0.1:3310");
  EXPECT_EQ(s.ScanTimeoutSeconds, 45u);
  EXPECT_TRUE(s.ScanAcceptOnFailure);
}

// Any key of [scan], even a misspelt one, turns the scan on: it fails
// closed with Debian's socket rather than letting uploads through unscanned.
TEST(Settings, ScanSectionTurnsTheScanOn) {
  Settings off;
  // The counter-case: a file with some other section leaves the scan off.
  ParseSettingsText("[hook]\nhost = mystic\n", "X.INI", off);
  EXPECT_FALSE(off.ScanOn);
  Settings typo;
  ParseSettingsText("[scan]\nclamdd = /run/x.sock\n", "X.INI", typo);
  EXPECT_TRUE(typo.ScanOn);
  EXPECT_EQ(typo.ScanClamd, "/run/clamav/clamd.ctl");
  EXPECT_FALSE(typo.ScanAcceptOnFailure);
  // The misspelt key is still reported, and the socket keeps its default because clamdd sets
  // nothing.
  ASSERT_EQ(typo.Warnings.size(), 1u);
}

TEST(Settings, WarnsAndKeepsTheDefault) {
  struct Case {
    const char* Text;
    const char* Warning;
  } cases[] = {
      {"[members]\nfromats = rar\n", "X.INI line 2: [members] fromats: unknown key"},
      {"[limits]\n\nrun_bytes = lots\n",
       "X.INI line 3: [limits] run_bytes: value \"lots\" does not read, the default is kept"},
      {"[limits]\nrun_bytes = 99999999999999999999\n",
       "X.INI line 2: [limits] run_bytes: value \"99999999999999999999\" does not read, the "
       "default is kept"},
      {"[limits]\nseconds = 5 MiB\n",
       "X.INI line 2: [limits] seconds: value \"5 MiB\" does not read, the default is kept"},
      {"[index]\npower_loss = maybe\n",
       "X.INI line 2: [index] power_loss: value \"maybe\" does not read, the default is kept"},
      {"verify = yes\n", "X.INI line 1: [] verify: unknown key"},
      {"[members]\nformats = rar zoo\n",
       "X.INI line 2: [members] formats: \"zoo\" names no archive kind, ignored"},
      {"[scan]\non_failure = ignore\n",
       "X.INI line 2: [scan] on_failure: value \"ignore\" does not read, the default is kept"},
      {"[scan]\ntimeout = 0\n",
       "X.INI line 2: [scan] timeout: 0 seconds leave no time for a scan, the default is kept"},
      {"[scan]\nclamd = 10.1.1.1:3310\n",
       "X.INI line 2: [scan] clamd: \"10.1.1.1:3310\": \"10.1.1.1\" is not a loopback address "
       "(127.0.0.1, localhost, [::1]): uploads stay on this machine; no upload can be scanned"},
      {"[members]\njust words\n",
       "X.INI line 2: not a \"key = value\" line or a [section], ignored"},
      {"[members] formats = 7z\n",
       "X.INI line 1: \"[members] formats = 7z\": a key on the line of its [section] is ignored; "
       "put \"formats = 7z\" on a line of its own below [members]"},
      {"[member]\nformats = 7z\nverify = yes\n", "X.INI line 1: [member]: unknown section, its keys are ignored"},
      {"[limits]\nmemory = 0\n",
       "X.INI line 2: [limits] memory: 0 would lift the decoders' memory limit, the default is kept"},
  };
  for (const Case& c : cases) {
    Settings s;
    ParseSettingsText(c.Text, "X.INI", s);
    // ASSERT, not EXPECT: the next line reads the first warning, which must exist.
    ASSERT_EQ(s.Warnings.size(), 1u) << c.Text;
    EXPECT_EQ(s.Warnings[0], c.Warning);
    // The reference is a fresh Settings rather than literal numbers, so changing a default needs
    // no change here. Verify is compared too, because two cases put "verify = yes" where it must
    // not count: before any section and below an unknown one.
    Settings defaults;
    EXPECT_EQ(s.Limits.RunBytes, defaults.Limits.RunBytes);
    EXPECT_EQ(s.Limits.Seconds, defaults.Limits.Seconds);
    EXPECT_EQ(s.Limits.MemoryBytes, defaults.Limits.MemoryBytes);
    EXPECT_EQ(s.PowerLoss, defaults.PowerLoss);
    EXPECT_EQ(s.Verify, defaults.Verify);
  }
}

// The quarantine line is 414 characters long. Its surplus must be thrown away up to the line end;
// read as a line of its own, it would shift the line numbers that follow. That host is still read
// shows that parsing resumes at the right place.
TEST(Settings, LongLineIsCutNotSpilledIntoTheNext) {
  Settings s;
  std::string text = "[hook]\nquarantine = /" + std::string(400, 'q') + "\nhost = glftpd\n";
  ParseSettingsText(text, "X.INI", s);
  EXPECT_EQ(s.HookHost, "glftpd");
  ASSERT_FALSE(s.Warnings.empty());
  // Only the first warning is fixed here; the test accepts further ones.
  EXPECT_EQ(s.Warnings[0], "X.INI line 2: line too long, its end is ignored");
}

// Both kinds of slash end the directory part, whatever system the test runs on. A bare file name
// gives a bare MORQ.INI, looked up in the current directory.
TEST(Settings, NameBesideTheConfiguration) {
  EXPECT_EQ(SettingsNameFor("/srv/bbs/MORQ.CFG"), "/srv/bbs/MORQ.INI");
  EXPECT_EQ(SettingsNameFor("C:\\MORQ\\MORQ.CFG"), "C:\\MORQ\\MORQ.INI");
  EXPECT_EQ(SettingsNameFor("MORQ.CFG"), "MORQ.INI");
}

// MORQ.INI is optional: a missing file counts as success without a warning, and only Present tells
// it from an empty one.
TEST(Settings, MissingFileKeepsDefaults) {
  Settings s;
  EXPECT_TRUE(LoadSettings("/nonexistent-dir-for-morq/MORQ.INI", s));
  EXPECT_FALSE(s.Present);
  EXPECT_TRUE(s.Warnings.empty());
}

}  // namespace

// The whole tester with a MORQ.INI beside MORQ.CFG: a key it does not know is
// said on standard error and in the log, and the run's verdict is unchanged.
#include "tests/driver/run_fixture.h"

namespace {

// SetUp writes MORQ.CFG into the home directory; the test puts its settings file beside it.
class SettingsRunTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
};

TEST_F(SettingsRunTest, UnknownKeyIsWarnedOnStderrAndInTheLog) {
  dir().Write("home/morq.ini", "[limits]\nrun_bytes = 1G\nbogus = 1\n");
  WriteNode("ONE.TXT", "one\n");
  RunResult r = Run({"U:\\ONE.TXT", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("MORQ.INI line 3: [limits] bogus: unknown key"), std::string::npos) << r.err;
  EXPECT_NE(Log().find("****  WARNING - "), std::string::npos);
  // The log ends its lines with CR LF, so the line end is part of the match here; on standard
  // error only the text is checked.
  EXPECT_NE(Log().find("MORQ.INI line 3: [limits] bogus: unknown key\r\n"), std::string::npos);
}

}  // namespace

// The clamd client's pieces that need no daemon: the address forms of
// [scan] clamd, the reading of each kind of zINSTREAM reply (alone and
// inside a session), and a daemon stand-in on a socket pair's far end for
// the ways a connection breaks; then one IDSESSION with the tests' own
// daemon, its answers matched to the streams by their numbers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "scan/clamd_address.h"
#include "scan/clamd_client.h"
#include "scan/clamd_reply.h"
#include "scan/clamd_session.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ClamdAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    bool unixSocket;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"/run/clamav/clamd.ctl", true, true, "", 0},
      {"127.0.0.1:3310", true, false, "127.0.0.1", 3310},
      {"127.8.9.10:1", true, false, "127.8.9.10", 1},
      {"localhost:3310", true, false, "127.0.0.1", 3310},
      {"[::1]:3310", true, false, "::1", 3310},
      {"192.168.1.2:3310", false, false, "", 0},
      {"clamd.example:3310", false, false, "", 0},
      {"127.0.0.1:0", false, false, "", 0},
      {"127.0.0.1:65536", false, false, "", 0},
      {"127.0.0.1:", false, false, "", 0},
      {"run/clamd.ctl", false, false, "", 0},
      {"", false, false, "", 0},
      {"/", true, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClamdAddress a;
    std::string why;
    ASSERT_EQ(ParseClamdAddress(c.text, a, why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(a.IsUnix, c.unixSocket);
    EXPECT_EQ(a.Path, c.unixSocket ? c.text : "");
    EXPECT_EQ(a.Host, c.host);
    EXPECT_EQ(a.Port, c.port);
  }
  ClamdAddress a;
  std::string why;
  EXPECT_FALSE(ParseClamdAddress("/" + std::string(200, 's'), a, why));
}

TEST(ClamdReply, Kinds) {
  struct Case {
    std::string reply;
    ClamdStatus status;
    const char* detail;
  } cases[] = {
      {std::string("stream: OK\0", 11), ClamdStatus::Clean, ""},
      {"stream: OK\n", ClamdStatus::Clean, ""},
      {"stream: Eicar-Signature FOUND", ClamdStatus::Found, "Eicar-Signature"},
      {"stream: Win.Test.Name(44d88612fea8a8f36de82e1278abb02f:68) FOUND", ClamdStatus::Found,
       "Win.Test.Name(44d88612fea8a8f36de82e1278abb02f:68)"},
      {"stream: Two Words FOUND", ClamdStatus::Found, "Two Words"},
      {"stream: Evil\x1b[2J FOUND", ClamdStatus::Found, "Evil?[2J"},
      {"INSTREAM size limit exceeded. ERROR", ClamdStatus::SizeLimit,
       "INSTREAM size limit exceeded. ERROR"},
      {"Can't allocate memory ERROR", ClamdStatus::ErrorReply, "Can't allocate memory ERROR"},
      {"stream: FOUND", ClamdStatus::ErrorReply, nullptr},
      {"stream: OKAY", ClamdStatus::ErrorReply, nullptr},
      {"PONG", ClamdStatus::ErrorReply, nullptr},
      {"", ClamdStatus::ErrorReply, nullptr},
      {std::string("stream: OK\0junk", 15), ClamdStatus::ErrorReply, nullptr},
      {"stream: " + std::string(5000, 'x') + " FOUND", ClamdStatus::ErrorReply, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ReplyText(c.reply));
    ClamdResult r = ParseStreamReply(c.reply);
    EXPECT_EQ(r.Status, c.status);
    if (c.detail) EXPECT_EQ(r.Detail, c.detail);
    else EXPECT_NE(r.Detail.find("does not read"), std::string::npos) << r.Detail;
  }
}

TEST(ClamdReply, SessionReplies) {
  struct Case {
    const char* reply;
    uint32_t id;
    ClamdStatus status;
  } cases[] = {
      {"1: stream: OK", 1, ClamdStatus::Clean},
      {"12: stream: Eicar FOUND", 12, ClamdStatus::Found},
      {"3: INSTREAM size limit exceeded. ERROR", 3, ClamdStatus::SizeLimit},
      {"999999999: stream: OK", 999999999, ClamdStatus::Clean},
      {"1234567890: stream: OK", 0, ClamdStatus::ErrorReply},
      {"0: stream: OK", 0, ClamdStatus::ErrorReply},
      {"01: stream: OK", 0, ClamdStatus::ErrorReply},
      {"7:stream: OK", 0, ClamdStatus::ErrorReply},
      {"stream: OK", 0, ClamdStatus::ErrorReply},
      {"UNKNOWN COMMAND", 0, ClamdStatus::ErrorReply},
      {"", 0, ClamdStatus::ErrorReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    uint32_t id = 77;
    ClamdResult r = ParseSessionReply(c.reply, id);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(r.Status, c.status) << r.Detail;
  }
}

// A stand-in daemon on a Unix socket: accepts one connection, reads what
// comes until the stream's end (or `readBytes`), then answers `reply` and
// closes.
class FakeDaemon {
 public:
  FakeDaemon(std::string reply, size_t readBytes = SIZE_MAX) {
    path_ = dir_.path() + "/fake.sock";
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || listen(fd_, 4) != 0)
      ADD_FAILURE() << "cannot listen on " << path_;
    thread_ = std::thread([this, reply, readBytes] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      while (in.size() < readBytes) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
        // The end of a stream: the closing zero-length chunk.
        if (in.size() >= 4 && in.compare(in.size() - 4, 4, std::string(4, '\0')) == 0) break;
      }
      received_ = in;
      if (!reply.empty()) (void)!write(c, reply.data(), reply.size());
      close(c);
    });
  }
  ~FakeDaemon() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  ClamdAddress Address() const {
    ClamdAddress a;
    std::string why;
    EXPECT_TRUE(ParseClamdAddress(path_, a, why));
    return a;
  }
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::string received_;
};

ClamdResult StreamTo(FakeDaemon& d, const std::string& bytes) {
  ClamdStream s;
  if (s.Begin(d.Address(), ClamdLimitsIn(5)) && s.Send(bytes.data(), bytes.size())) (void)s.End();
  return s.Result();
}

TEST(ClamdStream, SendsTheDocumentedChunks) {
  FakeDaemon d(std::string("stream: OK\0", 11));
  EXPECT_EQ(StreamTo(d, "abc").Status, ClamdStatus::Clean);
  EXPECT_EQ(d.Received(), std::string("zINSTREAM\0\0\0\0\3abc\0\0\0\0", 21));
}

TEST(ClamdStream, BrokenConnectionsAreNoClean) {
  {
    FakeDaemon d("");  // closes without a word
    ClamdResult r = StreamTo(d, "abc");
    EXPECT_EQ(r.Status, ClamdStatus::Lost) << r.Detail;
  }
  {
    // The daemon's limit answered while the stream is still being sent.
    FakeDaemon d("INSTREAM size limit exceeded. ERROR", 64 << 10);
    ClamdResult r = StreamTo(d, std::string(8 << 20, 'x'));
    EXPECT_EQ(r.Status, ClamdStatus::SizeLimit) << r.Detail;
  }
  {
    FakeDaemon d("stream: OK");  // no terminating zero, then closed: the whole reply
    EXPECT_EQ(StreamTo(d, "abc").Status, ClamdStatus::Clean);
  }
  {
    FakeDaemon d("stream: O");  // cut short
    EXPECT_EQ(StreamTo(d, "abc").Status, ClamdStatus::ErrorReply);
  }
}

TEST(ClamdStream, StopTestEndsTheWait) {
  // The stand-in reads but never answers until the stop test ends the wait.
  FakeDaemon d("", 0);
  ClamdStream s;
  static bool stop = false;
  stop = false;
  ASSERT_TRUE(s.Begin(d.Address(), ClamdLimitsIn(30, [] { return stop; })));
  ASSERT_TRUE(s.End());
  stop = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Result().Status, ClamdStatus::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A daemon of the test's own and one session opened on it; skipped where
// clamd is not installed.
class ClamdSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ClamdProgram().empty()) GTEST_SKIP() << kNoClamd;
    std::string why;
    ASSERT_TRUE(daemon_.Start(why, kDaemonStreamLimit, readTimeoutSeconds_)) << why;
    ClamdAddress a;
    ASSERT_TRUE(ParseClamdAddress(daemon_.Socket(), a, why));
    ASSERT_TRUE(s.Open(a, 10, nullptr)) << s.Failure().Result.Detail;
  }

  int readTimeoutSeconds_ = 0;  // the daemon's ReadTimeout; 0: its default
  ClamdDaemon daemon_;
  ClamdSession s;
};

// The same with a daemon that ends a session idle for a second.
class ClamdIdleSessionTest : public ClamdSessionTest {
 protected:
  ClamdIdleSessionTest() { readTimeoutSeconds_ = 1; }
};

// Many streams on one session, more than the session lets wait for an
// answer at once: each answer names its stream, the infected ones found.
TEST_F(ClamdSessionTest, AnswersMatchTheirStreams) {
  std::map<uint32_t, bool> infected;
  const std::string eicar = EicarBytes();
  for (int i = 0; i < 70; ++i) {
    const uint32_t id = s.BeginStream();
    ASSERT_NE(id, 0u) << s.Failure().Result.Detail;
    const std::string bytes = i % 17 == 5 ? eicar : "clean member " + std::to_string(i);
    ASSERT_TRUE(s.Send(bytes.data(), bytes.size()));
    ASSERT_TRUE(s.EndStream());
    infected[id] = i % 17 == 5;
  }
  EXPECT_TRUE(s.Close()) << s.Failure().Result.Detail;
  std::vector<ClamdSession::Answer> answers = s.TakeAnswers();
  ASSERT_EQ(answers.size(), infected.size());
  for (const ClamdSession::Answer& ans : answers) {
    ASSERT_TRUE(infected.count(ans.Id)) << ans.Id;
    EXPECT_EQ(ans.Result.Status, infected[ans.Id] ? ClamdStatus::Found : ClamdStatus::Clean) << ans.Id;
    if (infected[ans.Id]) {
      EXPECT_EQ(ans.Result.Detail, kEicarSignature);
    }
    infected.erase(ans.Id);
  }
}

// The daemon ends a session left idle past its ReadTimeout: the next
// stream opens another, and the numbers go on.
TEST_F(ClamdIdleSessionTest, AnIdleSessionTheDaemonClosedIsOpenedAgain) {
  const std::string eicar = EicarBytes();
  ASSERT_EQ(s.BeginStream(), 1u);
  ASSERT_TRUE(s.Send("clean", 5) && s.EndStream());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(s.BeginStream(), 2u) << s.Failure().Result.Detail;
  ASSERT_TRUE(s.Send(eicar.data(), eicar.size()) && s.EndStream());
  EXPECT_TRUE(s.Close()) << s.Failure().Result.Detail;
  std::vector<ClamdSession::Answer> answers = s.TakeAnswers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].Id, 1u);
  EXPECT_EQ(answers[0].Result.Status, ClamdStatus::Clean);
  EXPECT_EQ(answers[1].Id, 2u);
  EXPECT_EQ(answers[1].Result.Status, ClamdStatus::Found);
}

// A stream past the daemon's limit ends the session and names that stream.
TEST_F(ClamdSessionTest, StreamPastTheLimitFailsTheSession) {
  const uint32_t id = s.BeginStream();
  ASSERT_NE(id, 0u);
  const std::string big(kDaemonStreamLimit * 2, 'x');
  if (s.Send(big.data(), big.size())) (void)s.EndStream();
  EXPECT_FALSE(s.Close());
  EXPECT_EQ(s.Failure().Result.Status, ClamdStatus::SizeLimit) << s.Failure().Result.Detail;
  EXPECT_EQ(s.Failure().Id, id);
  EXPECT_EQ(s.BeginStream(), 0u);
}

}  // namespace

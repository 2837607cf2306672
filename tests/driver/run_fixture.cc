// See run_fixture.h.
#include "tests/driver/run_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>

// POSIX leaves the declaration of environ to the program. Spawn filters it into the child's
// environment.
extern char** environ;

namespace {
// Reads in binary so that CR LF stays as written. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string MemberLine(const std::string& mark, const std::string& name,
                       const std::string& source) {
  std::string l = " " + mark;
  // Pads to the next multiple of 14: " Dup" has 4 characters and gets 10 blanks. Text that already
  // ends on a multiple gets 14 more, so a name of 14 characters puts the source at offset 42
  // instead of 28.
  l.append(14 - l.size() % 14, ' ');
  l += name;
  l.append(14 - l.size() % 14, ' ');
  return l + source;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The temporary directory is a member and exists before this body runs. MORQ.CFG is not written
// here; a test calls WriteConfig for it.
BoardTest::BoardTest() {
  mkdir(Home().c_str(), 0755);
  mkdir(IndexDir().c_str(), 0755);
  mkdir(Node().c_str(), 0755);
}

// The lines carry no keys, so their order is the format. An empty indexDir or logFile stands for
// the fixture's own path.
void BoardTest::WriteConfig(const BoardConfig& c) {
  dir_.Write("home/MORQ.CFG",
             CrLf({"morq test board", c.indexDir.empty() ? IndexDir() : c.indexDir, c.deleteDups,
                   c.maxPercent, c.logFile.empty() ? LogPath() : c.logFile, c.deleteAds,
                   c.failNote}));
}

RunResult BoardTest::Run(const std::vector<std::string>& words,
                         const std::vector<std::string>& env, long fileSizeLimit) const {
  return RunProgram(MORQ_BINARY, words, env, fileSizeLimit);
}

RunResult BoardTest::RunProgram(const std::string& binary, const std::vector<std::string>& words,
                                const std::vector<std::string>& env, long fileSizeLimit) const {
  std::string outPath, errPath;
  pid_t pid = Spawn(binary, words, env, fileSizeLimit, outPath, errPath);
  RunResult r;
  int status = 0;
  // Waits before reading, so that the program has ended when its captured output is collected.
  waitpid(pid, &status, 0);
  // A run killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
  // 137. Codes 126 and 127 can also come from Spawn's child, when it fails before the program
  // starts.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

// Call this after the test's files are written: permissions are opened once, for what exists now.
// Only later runs change user; the test process keeps its own.
void BoardTest::RunUnprivileged() {
  unprivileged_ = true;
  namespace fs = std::filesystem;
  const auto all = fs::perms::all;
  // The top directory is opened for reading and passing through, not for writing. The other user
  // cannot create a file there, which is why the log is made below beforehand.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  for (const std::string& d : {Home(), IndexDir(), Node()})
    if (fs::exists(d)) fs::permissions(d, all);
  for (const auto& f : fs::recursive_directory_iterator(dir_.path()))
    if (f.is_regular_file()) fs::permissions(f.path(), all);
  // The log file is the fixture's, beside the board's directories.
  if (!fs::exists(LogPath())) dir_.Write("MORQ.LOG", "");
  fs::permissions(LogPath(), all);
}

// The capture paths are dropped, so the caller gets only the process id, and the files stay in the
// temporary directory.
pid_t BoardTest::Start(const std::vector<std::string>& words,
                       const std::vector<std::string>& env) const {
  std::string outPath, errPath;
  return Spawn(MORQ_BINARY, words, env, 0, outPath, errPath);
}

pid_t BoardTest::StartProgram(const std::string& binary, const std::vector<std::string>& words,
                              const std::vector<std::string>& env) const {
  std::string outPath, errPath;
  return Spawn(binary, words, env, 0, outPath, errPath);
}

pid_t BoardTest::Spawn(const std::string& binary, const std::vector<std::string>& words,
                       const std::vector<std::string>& env, long fileSizeLimit,
                       std::string& outPath, std::string& errPath) const {
  std::vector<std::string> envStore;
  auto overridden = [&](const char* e) {
    // The comparison includes the "=", so "PATH=/x" replaces PATH but not a variable whose name
    // merely starts with PATH. An entry without "=" replaces nothing.
    for (const std::string& mine : env)
      if (size_t eq = mine.find('='); eq != std::string::npos && std::strncmp(e, mine.c_str(), eq + 1) == 0)
        return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    // Settings of the shell that runs the tests must not leak into a run. MORQ_HOME goes with the
    // other MORQ_ variables and is set anew below.
    if (std::strncmp(*e, "MORQ_", 5) == 0 || std::strncmp(*e, "PKUNZIP=", 8) == 0 || overridden(*e)) continue;
    envStore.emplace_back(*e);
  }
  envStore.push_back("MORQ_HOME=" + Home());
  for (const auto& e : env) envStore.push_back(e);
  // The pointers refer to the strings in envStore, so nothing may be added to it from here on. The
  // same holds for argStore and argv.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore{binary};
  argStore.insert(argStore.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Each run has its own capture files, so that runs may go on side by side.
  static std::atomic<unsigned> runs{0};
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(runs++);
  outPath = dir_.path() + "/stdout" + tag + ".txt";
  errPath = dir_.path() + "/stderr" + tag + ".txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(Node().c_str()) != 0) _exit(127);
    if (fileSizeLimit > 0) {
      // Past the limit the kernel sends SIGXFSZ, which would kill the program. Ignored, a state
      // that survives execve, it lets the write fail with an error instead. The limit also covers
      // the two capture files.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Opened before the change of user, since that user may not create files in the top directory.
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(n, 0);
    // Groups and group id go first: after setuid the process no longer has the right to change
    // them. When the tests do not run as root there is nothing to give up.
    if (unprivileged_ && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit rather than exit, so that the child neither runs the test process's exit handlers nor
    // flushes its copied output buffers.
    _exit(127);
  }
  return pid;
}

#include <utime.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "dos/crc32.h"
#include "tests/support/index_handle.h"

void MakeZip(const std::string& zipPath, const std::vector<ZipEntry>& entries) {
  TempDir scratch;
  std::tm t{};
  // Years count from 1900 and months from 0, so 105, 2 and 7 mean 7 March 2005.
  t.tm_year = 105;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  utimbuf times{std::mktime(&t), std::mktime(&t)};
  // zip runs inside the scratch directory to store relative names, so zipPath must be absolute.
  // Paths and names stand in single quotes and may not contain one.
  std::string cmd = "cd '" + scratch.path() + "' && zip -q -X -D '" + zipPath + "'";
  for (const auto& e : entries) {
    scratch.Write(e.name, e.content);
    utime((scratch.path() + "/" + e.name).c_str(), &times);
    cmd += " '" + e.name + "'";
  }
  // zip adds to an archive that already exists, so an old one has to go first.
  std::filesystem::remove(zipPath);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string CrcText(const std::string& bytes) {
  char text[16];
  // Leading zeros are kept: a CRC of ABCD becomes 0000ABCD, as the 8-character fields of the index
  // and the listings need.
  std::snprintf(text, sizeof text, "%08X", Crc32(0, bytes.data(), bytes.size()));
  return text;
}

void AddAdvertisements(const std::string& ndxPath, const std::vector<std::string>& crcs) {
  IndexHandle ads;
  ASSERT_EQ(ads.Open(ndxPath), 0);
  // Records are numbered from 1 in the order of crcs. The first insert that fails ends the
  // function.
  int32_t record = 1;
  for (const auto& crc : crcs) ASSERT_EQ(ads.Insert(crc + "0000", record++), 0);
}

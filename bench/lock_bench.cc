// The index lock under load, whole tester runs process start to exit on one
// index of 10^6 keys:
//   - 32 uploads of 425 new members each, started at once: p50 and p99 of
//     their times over all rounds;
//   - one upload beside 8 test-mode runs in a loop on the same index (no
//     upload may wait long for its exclusive lock), beside the same upload
//     alone;
//   - the time an upload holds the main index's exclusive lock: from the
//     flock that grants LOCK_EX on MORQ.NDX to its LOCK_UN, from strace -ttt
//     of single uploads (with --seccomp-bpf only openat and flock stop the
//     process, so the rest runs at full speed; alike for both builds).
//
//   lock_bench [ROUNDS] [KEYS]        (default 10 rounds, 10^6 keys)
//   MORQ_BEFORE=path/to/morq          an earlier build, in alternate rounds
//
// The board is made under $TMPDIR (or /tmp), upper-cased as run_bench's is,
// and removed. Each round starts from a fresh copy of the index.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_index.h"
#include "bench/process_run.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUploads = 32;
constexpr int kReaders = 8;
constexpr int kMembers = 425;

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Board {
  std::string root, index, master;
  std::vector<std::string> nodes;
  void Fresh() const {
    fs::copy_file(master, index + "/MORQ.NDX", fs::copy_options::overwrite_existing);
    for (const char* f : {"/MORQ.DAT", "/MORQ.PTH", "/MORQ.SIZ", "/MORQ.JNL"}) fs::remove(index + f);
  }
};

// Starts every upload at once; each one's time from its start to its exit.
std::vector<double> Burst(const std::string& morq, const Board& b, int count, int& failed) {
  std::map<pid_t, Clock::time_point> started;
  for (int i = 0; i < count; ++i)
    started[StartQuiet({morq, "UP.ZIP", "UPLOAD"}, b.nodes[size_t(i)])] = Clock::now();
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    int status = 0;
    pid_t pid = wait(&status);
    // 1 is a verdict too: a member's CRC may meet one of the index's random keys.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 3) ++failed;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started[pid]).count());
  }
  return ms;
}

std::atomic<bool> g_stop{false};
void OnStopReading(int) { g_stop = true; }

// A test-mode run in a loop until told to stop (SIGUSR1); its count of
// runs as the exit status's low byte is not enough, so it writes it.
pid_t Reader(const std::string& morq, const std::string& node, const std::string& countFile) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGUSR1, OnStopReading);
    long runs = 0;
    while (!g_stop) {
      Sample s = RunOnce({morq, "UP.ZIP", "ZTEST"}, node);
      if (WIFEXITED(s.status) && WEXITSTATUS(s.status) <= 3) ++runs;
    }
    std::ofstream(countFile) << runs;
    _exit(0);
  }
  return pid;
}

// The ms from the LOCK_EX that was granted on MORQ.NDX to the LOCK_UN of
// the same descriptor, from one traced upload.
double HoldFromTrace(const std::string& trace) {
  std::ifstream in(trace);
  std::string line;
  std::map<std::string, std::string> fdName;  // descriptor -> file, from openat
  std::string ndxFd;
  double granted = -1;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string pid, ts;
    ls >> pid >> ts;
    const double t = std::atof(ts.c_str());
    if (line.find("openat(") != std::string::npos && line.find("MORQ.NDX\"") != std::string::npos) {
      size_t eq = line.rfind("= ");
      if (eq != std::string::npos) ndxFd = line.substr(eq + 2);
      continue;
    }
    if (ndxFd.empty() || line.find("flock(" + ndxFd + ",") == std::string::npos) continue;
    if (line.find("LOCK_EX") != std::string::npos && line.find("= 0") != std::string::npos && granted < 0)
      granted = t;
    else if (line.find("LOCK_UN") != std::string::npos && granted >= 0)
      return (t - granted) * 1000.0;
  }
  return -1;
}

// Median and minimum (the least disturbed by other work on the machine).
std::pair<double, double> LockHold(const std::string& morq, const Board& b, int runs) {
  std::vector<double> holds;
  const std::string trace = b.root + "/trace.txt";
  for (int i = 0; i < runs; ++i) {
    b.Fresh();
    (void)RunOnce({"strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=openat,flock", "-o", trace, morq, "UP.ZIP", "UPLOAD"},
                  b.nodes[0]);
    const double h = HoldFromTrace(trace);
    if (h >= 0) holds.push_back(h);
  }
  return {MedianOf(holds), holds.empty() ? 0 : *std::min_element(holds.begin(), holds.end())};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const long keys = argc > 2 ? std::atol(argv[2]) : 1000000L;
  const char* beforeEnv = std::getenv("MORQ_BEFORE");
  std::vector<std::pair<std::string, std::string>> builds = {{"morq", MORQ_BINARY}};
  if (beforeEnv && *beforeEnv) builds.push_back({"before", beforeEnv});
  std::string root = MakeBoardRoot("MORQ-LOCK-BENCH");
  if (root.empty()) return 1;
  Board b;
  b.root = root;
  b.index = root + "/INDEX";
  b.master = root + "/MASTER/MORQ.NDX";
  fs::create_directories(root + "/HOME");
  fs::create_directories(b.index);
  fs::create_directories(root + "/MASTER");
  for (int n = 0; n < kUploads + kReaders; ++n) {
    const std::string node = root + "/N" + std::to_string(n);
    fs::create_directories(node);
    ZipWriter zip;
    for (int i = 0; i < kMembers; ++i)
      zip.Add("M" + std::to_string(i) + ".TXT", "node " + std::to_string(n) + " member " + std::to_string(i) + "\n");
    if (!zip.WriteTo(node + "/UP.ZIP")) return 1;
    b.nodes.push_back(node);
  }
  BuildIndex(b.master, keys);
  std::ofstream(root + "/HOME/MORQ.CFG")
      << "bench\r\n" << b.index << "\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
  setenv("MORQ_HOME", (root + "/HOME").c_str(), 1);

  std::printf("%ld keys, %d-member ZIPs, %d rounds per build (alternated); load before: ", keys, kMembers,
              rounds);
  std::fflush(stdout);
  (void)std::system("uptime");

  // 32 uploads at once.
  std::map<std::string, std::vector<double>> burst;
  std::map<std::string, int> failed;
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < builds.size(); ++k) {
      const auto& [name, bin] = builds[(size_t(r) + k) % builds.size()];
      b.Fresh();
      std::vector<double> ms = Burst(bin, b, kUploads, failed[name]);
      burst[name].insert(burst[name].end(), ms.begin(), ms.end());
    }
  std::printf("\n%d uploads started at once (%d rounds):\n", kUploads, rounds);
  std::printf("%-8s  %9s  %9s  %9s  %s\n", "build", "p50 ms", "p99 ms", "max ms", "exit 4/5");
  for (const auto& [name, bin] : builds) {
    const auto& v = burst[name];
    std::printf("%-8s  %9.1f  %9.1f  %9.1f  %d of %zu\n", name.c_str(), Percentile(v, 0.5), Percentile(v, 0.99),
                Percentile(v, 1.0), failed[name], v.size());
  }

  // One upload beside 8 test-mode runs in a loop, and alone.
  std::printf("\none upload beside %d test-mode runs in a loop (medians of %d):\n", kReaders, rounds);
  std::printf("%-8s  %12s  %14s  %16s\n", "build", "alone ms", "beside ms", "reader runs/s");
  for (const auto& [name, bin] : builds) {
    std::vector<double> alone, beside;
    double readerRate = 0;
    for (int r = 0; r < rounds; ++r) {
      b.Fresh();
      alone.push_back(RunOnce({bin, "UP.ZIP", "UPLOAD"}, b.nodes[0]).ms);
      b.Fresh();
      std::vector<pid_t> readers;
      for (int i = 0; i < kReaders; ++i)
        readers.push_back(Reader(bin, b.nodes[size_t(kUploads + i)], root + "/count" + std::to_string(i)));
      usleep(300000);
      auto t0 = Clock::now();
      Sample up = RunOnce({bin, "UP.ZIP", "UPLOAD"}, b.nodes[0]);
      usleep(200000);
      const double span = std::chrono::duration<double>(Clock::now() - t0).count() + 0.3;
      for (pid_t p : readers) kill(p, SIGUSR1);
      long count = 0;
      for (int i = 0; i < kReaders; ++i) {
        waitpid(readers[size_t(i)], nullptr, 0);
        std::ifstream c(root + "/count" + std::to_string(i));
        long n = 0;
        c >> n;
        count += n;
      }
      readerRate += double(count) / span / rounds;
      beside.push_back(WIFEXITED(up.status) && WEXITSTATUS(up.status) <= 3 ? up.ms : 1e9);
    }
    std::printf("%-8s  %12.1f  %14.1f  %16.1f\n", name.c_str(), MedianOf(alone), MedianOf(beside), readerRate);
  }

  // The exclusive lock's hold per upload.
  std::printf("\nexclusive lock held per upload (strace -ttt, %d uploads each):\n", 3 * rounds);
  std::printf("%-8s  %11s  %11s\n", "build", "median ms", "min ms");
  for (const auto& [name, bin] : builds) {
    const auto [median, least] = LockHold(bin, b, 3 * rounds);
    std::printf("%-8s  %11.2f  %11.2f\n", name.c_str(), median, least);
  }
  std::printf("load after: ");
  std::fflush(stdout);
  (void)std::system("uptime");
  fs::remove_all(root);
  return 0;
}

// The virus scan's cost in whole runs, beside `clamdscan --stream` of the
// same file against the same daemon (a clamd of the benchmark's own, the
// tests' configuration and signature database, started here): a clean
// upload of 425 deflated members, UPLOAD with a fresh index each run.
// Paired runs, in this order each round: clamdscan alone, the tester with
// [scan], the tester without it; the medians and the median of the paired
// ratios (tester with [scan] / clamdscan) are printed, with the load.
//
//   scan_bench [RUNS]     (default 15)
//
// The daemon holds two hash signatures only (there is no network for the
// official database): what it costs here is reading and unpacking the
// stream, the part that the tester's way of sending it can change.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_run.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/deflate.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// Text-like bytes: deflate packs them about as real files pack.
std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"upload ", "board ", "file ", "archive ", "member ",
                                       "sysop ",  "node ",  "index ", "caller ", "\r\n"};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) s += std::to_string(x % 100000);
  }
  s.resize(n);
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) runs = 15;
  if (ClamdProgram().empty() || access("/usr/bin/clamdscan", X_OK) != 0) {
    std::printf("scan_bench: clamd or clamdscan is not installed (clamav-daemon, clamdscan)\n");
    return 77;
  }
  ClamdDaemon daemon;
  std::string why;
  if (!daemon.Start(why, size_t(256) << 20)) {
    std::fprintf(stderr, "scan_bench: %s\n", why.c_str());
    return 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string board = std::string(tmp ? tmp : "/tmp") + "/morq-scan-bench-" + std::to_string(getpid());
  for (const char* d : {"", "/scan", "/plain", "/index", "/node"}) fs::create_directories(board + d);
  std::string cfg = "bench\r\n" + board + "/index\r\nN\r\n50\r\n" + board + "/MORQ.LOG\r\nN\r\nDeclined.\r\n";
  WriteFile(board + "/scan/MORQ.CFG", cfg);
  WriteFile(board + "/scan/MORQ.INI", "[scan]\nclamd = " + daemon.Socket() + "\n");
  WriteFile(board + "/plain/MORQ.CFG", cfg);

  ZipWriter zip;
  uint64_t plain = 0;
  for (int i = 0; i < 425; ++i) {
    size_t n = 2048 + size_t(i) * 7919 % 60000;
    plain += n;
    zip.Add(DeflatedMember("FILE" + std::to_string(i) + ".TXT", Text(n, uint32_t(i))));
  }
  std::string upload = board + "/node/UP.ZIP";
  if (!zip.WriteTo(upload)) return 1;
  std::printf("upload: 425 deflated members, %.1f MiB packed, %.1f MiB unpacked; load %s; %ld cores\n",
              double(fs::file_size(upload)) / 1048576.0, double(plain) / 1048576.0, Load().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));

  std::vector<std::string> peer{"/usr/bin/clamdscan", "--stream", "--no-summary", "-c",
                                daemon.Config(), upload};
  std::vector<std::string> tester{MORQ_BINARY, "UP.ZIP", "UPLOAD"};
  std::vector<double> peerMs, scanMs, plainMs, ratio;
  auto freshIndex = [&] {
    fs::remove_all(board + "/index");
    fs::create_directories(board + "/index");
  };
  auto runTester = [&](const std::string& home) {
    freshIndex();
    setenv("MORQ_HOME", (board + "/" + home).c_str(), 1);
    return RunOnce(tester, board + "/node");
  };
  // One round to warm the page cache and the daemon.
  (void)RunOnce(peer, board + "/node");
  Sample check = runTester("scan");
  if (!WIFEXITED(check.status) || WEXITSTATUS(check.status) != 0) {
    std::fprintf(stderr, "scan_bench: the tester with [scan] did not accept the upload\n");
    return 1;
  }
  (void)runTester("plain");
  for (int r = 0; r < runs; ++r) {
    Sample p = RunOnce(peer, board + "/node");
    Sample s = runTester("scan");
    Sample n = runTester("plain");
    peerMs.push_back(p.ms);
    scanMs.push_back(s.ms);
    plainMs.push_back(n.ms);
    ratio.push_back(s.ms / p.ms);
  }
  std::printf("%d paired runs, median ms:\n", runs);
  std::printf("  clamdscan --stream UP.ZIP          %8.2f\n", MedianOf(peerMs));
  std::printf("  morq UP.ZIP UPLOAD with [scan]     %8.2f   (median paired ratio %.2fx clamdscan)\n",
              MedianOf(scanMs), MedianOf(ratio));
  std::printf("  morq UP.ZIP UPLOAD without [scan]  %8.2f\n", MedianOf(plainMs));
  std::printf("load after: %s\n", Load().c_str());
  daemon.Stop();
  fs::remove_all(board);
  return 0;
}

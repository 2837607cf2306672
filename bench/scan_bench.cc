// The virus scan's cost in whole runs, beside `clamdscan --stream` of the
// same file against the same daemon (a clamd of the benchmark's own, the
// tests' configuration and signature database, started here): a clean
// upload of 425 deflated members, UPLOAD with a fresh index each run.
// Paired runs, in this order each round: clamdscan alone, the tester with
// [scan], the tester without it; then under [members] verify = yes, where
// every member is decoded and so streamed to the daemon, the tester with
// and without [scan]; then the members' bytes sent by this program as the
// tester sends them (425 streams on one IDSESSION), as one zINSTREAM of
// the same bytes, and as 425 zINSTREAMs on a connection each. The medians and the medians of the paired ratios are
// printed, with the load.
//
//   scan_bench [RUNS]     (default 15)
//
// The daemon holds two hash signatures only (there is no network for the
// official database): what it costs here is reading and unpacking the
// stream, the part that the tester's way of sending it can change.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_run.h"
#include "scan/clamd_client.h"
#include "scan/clamd_session.h"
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

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The members as the tester streams them: one IDSESSION, a stream each.
double SessionMs(const ClamdAddress& a, const std::vector<std::string>& members) {
  auto t = std::chrono::steady_clock::now();
  ClamdSession s;
  bool ok = s.Open(a, 30, nullptr);
  for (const std::string& m : members)
    ok = ok && s.BeginStream() != 0 && s.Send(m.data(), m.size()) && s.EndStream();
  ok = s.Close() && ok;
  for (const ClamdSession::Answer& x : s.TakeAnswers()) ok = ok && x.Result.Status == ClamdStatus::Clean;
  return ok ? MsSince(t) : -1;
}

// The members each on a connection of its own (zINSTREAM), one at a time.
double ConnectionEachMs(const ClamdAddress& a, const std::vector<std::string>& members) {
  auto t = std::chrono::steady_clock::now();
  bool ok = true;
  for (const std::string& m : members) {
    ClamdStream s;
    ok = ok && s.Begin(a, ClamdLimitsIn(30)) && s.Send(m.data(), m.size()) && s.End() &&
         s.Result().Status == ClamdStatus::Clean;
  }
  return ok ? MsSince(t) : -1;
}

// The same bytes as one stream, sent in the tester's 256 KiB blocks.
double OneStreamMs(const ClamdAddress& a, const std::string& all) {
  auto t = std::chrono::steady_clock::now();
  ClamdStream s;
  bool ok = s.Begin(a, ClamdLimitsIn(30));
  for (size_t at = 0; ok && at < all.size(); at += size_t(256) << 10)
    ok = s.Send(all.data() + at, std::min(all.size() - at, size_t(256) << 10));
  ok = ok && s.End() && s.Result().Status == ClamdStatus::Clean;
  return ok ? MsSince(t) : -1;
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
  for (const char* d : {"/scanverify", "/verify"}) fs::create_directories(board + d);
  WriteFile(board + "/scanverify/MORQ.CFG", cfg);
  WriteFile(board + "/scanverify/MORQ.INI",
            "[scan]\nclamd = " + daemon.Socket() + "\n[members]\nverify = yes\n");
  WriteFile(board + "/verify/MORQ.CFG", cfg);
  WriteFile(board + "/verify/MORQ.INI", "[members]\nverify = yes\n");

  ZipWriter zip;
  uint64_t plain = 0;
  std::vector<std::string> members;
  std::string allBytes;
  for (int i = 0; i < 425; ++i) {
    size_t n = 2048 + size_t(i) * 7919 % 60000;
    plain += n;
    members.push_back(Text(n, uint32_t(i)));
    allBytes += members.back();
    zip.Add(DeflatedMember("FILE" + std::to_string(i) + ".TXT", members.back()));
  }
  ClamdAddress address;
  if (!ParseClamdAddress(daemon.Socket(), address, why)) return 1;
  std::string upload = board + "/node/UP.ZIP";
  if (!zip.WriteTo(upload)) return 1;
  std::printf("upload: 425 deflated members, %.1f MiB packed, %.1f MiB unpacked; load %s; %ld cores\n",
              double(fs::file_size(upload)) / 1048576.0, double(plain) / 1048576.0, Load().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));

  std::vector<std::string> peer{"/usr/bin/clamdscan", "--stream", "--no-summary", "-c",
                                daemon.Config(), upload};
  std::vector<std::string> tester{MORQ_BINARY, "UP.ZIP", "UPLOAD"};
  std::vector<double> peerMs, scanMs, plainMs, ratio;
  std::vector<double> scanVerifyMs, verifyMs, sessionMs, oneMs, memberRatio, eachMs;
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
  Sample checkVerify = runTester("scanverify");
  if (!WIFEXITED(checkVerify.status) || WEXITSTATUS(checkVerify.status) != 0) {
    std::fprintf(stderr, "scan_bench: the tester with [scan] and verify did not accept the upload\n");
    return 1;
  }
  (void)runTester("verify");
  if (SessionMs(address, members) < 0 || OneStreamMs(address, allBytes) < 0) {
    std::fprintf(stderr, "scan_bench: the daemon did not answer clean\n");
    return 1;
  }
  for (int r = 0; r < runs; ++r) {
    Sample p = RunOnce(peer, board + "/node");
    Sample s = runTester("scan");
    Sample n = runTester("plain");
    peerMs.push_back(p.ms);
    scanMs.push_back(s.ms);
    plainMs.push_back(n.ms);
    ratio.push_back(s.ms / p.ms);
    scanVerifyMs.push_back(runTester("scanverify").ms);
    verifyMs.push_back(runTester("verify").ms);
    sessionMs.push_back(SessionMs(address, members));
    oneMs.push_back(OneStreamMs(address, allBytes));
    memberRatio.push_back(sessionMs.back() / oneMs.back());
    eachMs.push_back(ConnectionEachMs(address, members));
  }
  std::printf("%d paired runs, median ms:\n", runs);
  std::printf("  clamdscan --stream UP.ZIP          %8.2f\n", MedianOf(peerMs));
  std::printf("  morq UP.ZIP UPLOAD with [scan]     %8.2f   (median paired ratio %.2fx clamdscan)\n",
              MedianOf(scanMs), MedianOf(ratio));
  std::printf("  morq UP.ZIP UPLOAD without [scan]  %8.2f\n", MedianOf(plainMs));
  std::printf("under [members] verify = yes (every member decoded, so streamed):\n");
  std::printf("  morq with [scan] (upload + 425 member streams) %8.2f\n", MedianOf(scanVerifyMs));
  std::printf("  morq without [scan]                            %8.2f\n", MedianOf(verifyMs));
  std::printf("the members' %.1f MiB sent to the daemon, to its last answer:\n",
              double(allBytes.size()) / 1048576.0);
  std::printf("  425 streams on one IDSESSION (as the tester)    %8.2f   (median paired ratio %.2fx one stream)\n",
              MedianOf(sessionMs), MedianOf(memberRatio));
  std::printf("  one zINSTREAM of the same bytes                 %8.2f\n", MedianOf(oneMs));
  std::printf("  425 zINSTREAMs, a connection each, in turn      %8.2f\n", MedianOf(eachMs));
  std::printf("load after: %s\n", Load().c_str());
  daemon.Stop();
  fs::remove_all(board);
  return 0;
}

// Whole tester runs on uploads that hold nested ZIPs, process start to exit,
// with each run's peak memory (maxrss):
//   - uploads of 20 nested ZIPs (10 deflated members each) and of 9 (46
//     members each), beside the peer a script would run: `unzip -Z1` of the
//     upload plus `unzip -p` of each inner ZIP (for the second, `unzip -Z1`
//     of each extracted ZIP as well); runs are paired (peer, tester, and the
//     earlier tester when given) and the medians and the median of the
//     paired ratios reported;
//   - a bomb: BOMB.ZIP of 3,000 MiB of deflated zeros (about 3 MB);
//   - two levels: INNER.ZIP holding a 40 MiB member and 200 small ZIPs.
//
//   nested_bench [RUNS] [EARLIER_MORQ]   (default 15 runs)
//
// EARLIER_MORQ is a tester built from an earlier commit, run side by side on
// the same board (the bomb and the two-level case once each, as they take
// long there). The board is made under $TMPDIR (or /tmp) and removed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "tests/support/deflate.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

struct WatchedSample {
  double ms = 0;
  long maxrssKb = 0;
  uint64_t workBytes = 0;  // largest size MORQ.TMP reached (sampled)
};

uint64_t TreeBytes(const std::string& dir) {
  std::error_code ec;
  uint64_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) n += it->file_size(ec);
  return n;
}

// Runs each argv in turn in `cwd` (stdout and stderr to /dev/null); wall
// time of all and the largest peak memory among them. With `watch`, the size
// of that directory is sampled while the last program runs.
WatchedSample RunAll(const std::vector<std::vector<std::string>>& progs, const std::string& cwd,
              const std::string& watch = "") {
  WatchedSample s;
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& args : progs) {
    pid_t pid = StartQuiet(args, cwd);
    int status = 0;
    rusage usage{};
    if (!watch.empty()) {
      while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        s.workBytes = std::max(s.workBytes, TreeBytes(watch));
        usleep(20000);
      }
    } else {
      wait4(pid, &status, 0, &usage);
    }
    s.maxrssKb = std::max(s.maxrssKb, usage.ru_maxrss);
  }
  s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return s;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An upload of `zips` nested ZIPs of `members` deflated members each, beside
// the peer a script would run: `unzip -Z1` of the upload and `unzip -p` of
// each inner ZIP into a file (and, with `listInner`, `unzip -Z1` of that
// file). Runs are paired; medians and the median paired ratio printed. The
// first run indexes the members; every later one is declined (100 %
// duplicates) and still adds its entries, as an upload does.
void NestedRow(const std::string& root, const std::vector<std::string>& testers, int runs, int zips,
               int members, bool listInner) {
  const std::string node = root + "/node";
  const std::string upload = node + "/NEST" + std::to_string(zips) + ".ZIP";
  ZipWriter outer;
  std::vector<std::string> inner;
  for (int z = 0; z < zips; ++z) {
    ZipWriter w;
    for (int m = 0; m < members; ++m) {
      std::string text;
      for (int line = 0; line < 200; ++line)
        text += "archive " + std::to_string(z) + " member " + std::to_string(m) + " line " +
                std::to_string(line) + "\n";
      w.Add(DeflatedMember("M" + std::to_string(m) + ".TXT", text));
    }
    inner.push_back("Z" + std::to_string(z) + ".ZIP");
    outer.Add(DeflatedMember(inner.back(), w.Build()));
  }
  Write(upload, outer.Build());
  std::vector<std::vector<std::string>> peer{{"unzip", "-Z1", upload}};
  for (const auto& name : inner) {
    const std::string out = root + "/peer/" + name;
    peer.push_back({"sh", "-c", "unzip -p -qq '" + upload + "' " + name + " > '" + out + "'"});
    if (listInner) peer.push_back({"unzip", "-Z1", out});
  }
  RunAll({{testers[0], upload, "UPLOAD"}}, node);
  std::vector<double> peerMs, ratio;
  std::vector<std::vector<double>> testerMs(testers.size());
  long rss[2] = {0, 0};
  RunAll(peer, node);
  for (int i = 0; i < runs; ++i) {
    double p = RunAll(peer, node).ms;
    peerMs.push_back(p);
    for (size_t t = 0; t < testers.size(); ++t) {
      WatchedSample smp = RunAll({{testers[t], upload, "UPLOAD"}}, node);
      testerMs[t].push_back(smp.ms);
      rss[t] = std::max(rss[t], smp.maxrssKb);
      if (t == 0) ratio.push_back(smp.ms / p);
    }
  }
  std::printf("%d nested ZIPs x %d members, UPLOAD (%d paired runs)\n", zips, members, runs);
  std::printf("  peer: unzip -Z1 + %d x unzip -p%s   median %8.2f ms\n", zips,
              listInner ? " and unzip -Z1 of it" : "", MedianOf(peerMs));
  std::printf("  morq (in-process)                 median %8.2f ms  maxrss %ld KiB  morq/peer %.3f\n",
              MedianOf(testerMs[0]), rss[0], MedianOf(ratio));
  if (testers.size() > 1)
    std::printf("  morq (earlier)                    median %8.2f ms  maxrss %ld KiB\n",
                MedianOf(testerMs[1]), rss[1]);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string earlier = argc > 2 ? argv[2] : "";
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-nested-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  const std::string node = root + "/node";
  for (const char* d : {"/home", "/node", "/index", "/peer"}) fs::create_directories(root + d);
  std::ofstream(root + "/home/MORQ.CFG")
      << "bench\r\n" << root << "/index\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
  setenv("MORQ_HOME", (root + "/home").c_str(), 1);
  std::vector<std::string> testers{MORQ_BINARY};
  if (!earlier.empty()) testers.push_back(earlier);

  NestedRow(root, testers, runs, 20, 10, false);
  NestedRow(root, testers, runs, 9, 46, true);

  // A bomb: 3,000 MiB of zeros as a nested ZIP.
  Write(node + "/BOMB.ZIP", ZipWriter()
                                .Add("README.TXT", "a bomb follows\n")
                                .Add(ZeroBombMember("BOMB.ZIP", uint64_t(3000) << 20))
                                .Build());
  std::printf("bomb: %ju bytes holding 3000 MiB of zeros\n", uintmax_t(fs::file_size(node + "/BOMB.ZIP")));
  for (size_t t = 0; t < testers.size(); ++t) {
    WatchedSample s = RunAll({{testers[t], node + "/BOMB.ZIP", "UPLOAD"}}, node, node + "/MORQ.TMP");
    std::printf("  %-8s %9.2f ms  maxrss %ld KiB  MORQ.TMP up to %ju bytes\n",
                t == 0 ? "morq" : "earlier", s.ms, s.maxrssKb, uintmax_t(s.workBytes));
  }

  // Two levels: INNER.ZIP holds a 40 MiB member and 200 small ZIPs.
  ZipWriter two;
  two.Add(ZeroBombMember("BIG.DAT", uint64_t(40) << 20));
  for (int z = 0; z < 200; ++z)
    two.Add("S" + std::to_string(z) + ".ZIP",
            ZipWriter().Add("A" + std::to_string(z) + ".TXT", "small " + std::to_string(z)).Build());
  Write(node + "/TWO.ZIP", ZipWriter().Add(DeflatedMember("INNER.ZIP", two.Build())).Build());
  std::printf("two levels: %ju bytes\n", uintmax_t(fs::file_size(node + "/TWO.ZIP")));
  for (size_t t = 0; t < testers.size(); ++t) {
    WatchedSample s = RunAll({{testers[t], node + "/TWO.ZIP", "UPLOAD"}}, node, node + "/MORQ.TMP");
    std::printf("  %-8s %9.2f ms  maxrss %ld KiB  MORQ.TMP up to %ju bytes\n",
                t == 0 ? "morq" : "earlier", s.ms, s.maxrssKb, uintmax_t(s.workBytes));
  }
  fs::remove_all(root);
  return 0;
}

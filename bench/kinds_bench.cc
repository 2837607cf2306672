// Whole tester runs in ZTEST mode on a 425-member ARJ and a 425-member RAR
// (RAR 1.5-4, stored members, written here: no free RAR writer exists), with
// MORQ.INI turning the kinds on, beside `7zz l` listing the same archive
// (`lsar` for the RAR when Debian's 7-Zip, built without RAR, cannot),
// with each run's peak memory (maxrss); the same members as a ZIP for
// reference. Process start to exit; medians and minimums.
//
//   kinds_bench [RUNS]      (default 30 runs of each)
//   MORQ_BEFORE=path/to/morq    an earlier build, run by turns with this one
//
// The board (configuration, a 10^4-key index, the archives) is made under
// $TMPDIR (or /tmp) and removed.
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
#include <random>
#include <string>
#include <vector>

#include "bench/bench_index.h"
#include "bench/process_run.h"
#include "dos/bytes.h"
#include "dos/crc32.h"
#include "index/btree.h"
#include "members/kind_listing.h"

namespace fs = std::filesystem;

namespace {

class NullLog : public LogSink {
 public:
  void LogLine(std::string_view) override {}
};

// The walk alone, in this process: microseconds per listing of the archive.
double ListingMicros(const std::string& path, int runs) {
  static MemberTable table;
  NullLog log;
  CollectContext ctx{table, log, path, true};
  ctx.Kinds = KindsFromWords({"arj", "rar"}, nullptr);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ByteSource src;
    if (src.OpenFile(path, false) != 0) return -1;
    const KindFound found = FindArchiveKind(src, ctx.Kinds);
    table.LastMember = 0;
    if (found.Row == nullptr || !ListArchiveKind(ctx, src, found) || table.LastMember != 424) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A RAR 1.5-4 block: the header CRC over everything after it.
std::string Block(unsigned type, unsigned flags, const std::string& rest) {
  std::string h;
  h += char(type);
  Append16Le(h, flags);
  Append16Le(h, unsigned(7 + rest.size()));
  h += rest;
  std::string out;
  Append16Le(out, Crc32(0, h.data(), h.size()) & 0xFFFF);
  return out + h;
}

// Stored members, one file header and its data each.
std::string RarOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string rar("Rar!\x1A\x07\x00", 7);
  rar += Block(0x73, 0, std::string(6, '\0'));
  for (const auto& [name, data] : files) {
    std::string f;
    Append32Le(f, uint32_t(data.size()));  // packed
    Append32Le(f, uint32_t(data.size()));  // unpacked
    f += char(2);                     // host: Windows
    Append32Le(f, Crc32(0, data.data(), data.size()));
    Append32Le(f, (uint32_t(((2005 - 1980) << 9) | (3 << 5) | 7) << 16));
    f += char(20);                    // version 2.0
    f += char(0x30);                  // stored
    Append16Le(f, unsigned(name.size()));
    Append32Le(f, 0x20);                   // archive attribute
    f += name;
    rar += Block(0x74, 0x8000, f) + data;
  }
  rar += Block(0x7B, 0x4000, "");
  return rar;
}

// The median and minimum time of the samples, their largest peak memory.
Sample Summary(const std::vector<Sample>& samples) {
  std::vector<double> times;
  Sample s;
  for (const Sample& x : samples) {
    times.push_back(x.ms);
    s.maxrssKb = std::max(s.maxrssKb, x.maxrssKb);
  }
  std::sort(times.begin(), times.end());
  s.ms = times.empty() ? 0 : times[times.size() / 2];
  s.minMs = times.empty() ? 0 : times.front();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* beforeEnv = std::getenv("MORQ_BEFORE");
  const std::string before = beforeEnv ? beforeEnv : "";
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-kinds-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  for (const char* d : {"/home", "/node", "/src", "/index"}) fs::create_directories(root + d);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 425; ++i) {
    const std::string n = std::to_string(i);
    std::string name = "M", text = "member ";
    name += n, name += ".TXT";
    text += n, text += " of the bench upload\n";
    files.emplace_back(name, text);
    std::ofstream(root + "/src/" + files.back().first) << files.back().second;
  }
  const std::string arj = root + "/node/BIG.ARJ", rar = root + "/node/BIG.RAR",
                    zip = root + "/node/BIG.ZIP";
  if (std::system(("cd '" + root + "/src' && zip -q -X '" + zip + "' *.TXT").c_str()) != 0) return 1;
  if (std::system(("cd '" + root + "/src' && arj a -m1 '" + arj + "' '*.TXT' >/dev/null").c_str()) != 0)
    return 1;
  std::ofstream(rar, std::ios::binary) << RarOf(files);

  BuildIndex(root + "/index/MORQ.NDX", 10000);
  std::ofstream(root + "/home/MORQ.CFG")
      << "bench\r\n" << root << "/index\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
  std::ofstream(root + "/home/MORQ.INI") << "[members]\nformats = arj rar\n";
  setenv("MORQ_HOME", (root + "/home").c_str(), 1);
  sleep(2);  // settled directories, as a board's are

  std::printf("%-8s  %-22s  %9s  %9s  %11s  %s\n", "archive", "program", "median", "min",
              "maxrss KiB", "ratio (median, min)");
  for (const std::string& archive : {zip, arj, rar}) {
    const std::string label = archive == arj ? "ARJ" : archive == rar ? "RAR" : "ZIP";
    Sample peer = Median({"7zz", "l", archive}, root + "/node", runs);
    std::string peerName = "7zz l";
    if (peer.status != 0) {
      peer = Median({"lsar", archive}, root + "/node", runs);
      peerName = "lsar (7zz: no RAR)";
    }
    const std::vector<std::string> mine = {MORQ_BINARY, archive, "ZTEST"};
    Sample morq, earlier;
    if (before.empty()) {
      morq = Median(mine, root + "/node", runs);
    } else {
      // The two builds by turns, each going first in every other round.
      const std::vector<std::string> theirs = {before, archive, "ZTEST"};
      std::vector<Sample> a, b;
      (void)RunOnce(mine, root + "/node");
      (void)RunOnce(theirs, root + "/node");
      for (int i = 0; i < runs; ++i) {
        if (i % 2) a.push_back(RunOnce(mine, root + "/node"));
        b.push_back(RunOnce(theirs, root + "/node"));
        if (i % 2 == 0) a.push_back(RunOnce(mine, root + "/node"));
      }
      morq = Summary(a);
      earlier = Summary(b);
    }
    std::printf("%-8s  %-22s  %6.2f ms  %6.2f ms  %11ld\n", label.c_str(), peerName.c_str(), peer.ms,
                peer.minMs, peer.maxrssKb);
    std::printf("%-8s  %-22s  %6.2f ms  %6.2f ms  %11ld  %.2fx, %.2fx\n", label.c_str(), "morq ZTEST",
                morq.ms, morq.minMs, morq.maxrssKb, morq.ms / peer.ms, morq.minMs / peer.minMs);
    if (!before.empty())
      std::printf("%-8s  %-22s  %6.2f ms  %6.2f ms  %11ld  %.2fx, %.2fx\n", label.c_str(), "earlier build",
                  earlier.ms, earlier.minMs, earlier.maxrssKb, earlier.ms / peer.ms,
                  earlier.minMs / peer.minMs);
    if (archive != zip)
      std::printf("%-8s  %-22s  %6.3f ms (median, in-process)\n", label.c_str(), "its walk alone",
                  ListingMicros(archive, runs) / 1000);
  }
  fs::remove_all(root);
  return 0;
}

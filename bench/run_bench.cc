// Whole tester runs, process start to exit: a 425-member ZIP in ZTEST and in
// UPLOAD mode against main indexes of 10^4, 10^5 and 10^6 keys, beside
// `unzip -Z1` listing the same ZIP, with each run's peak memory (maxrss).
//
//   run_bench [RUNS]        (default 30 runs of each, medians reported)
//   MORQ_BEFORE=path/to/morq    another build of the tester, paired as well
//   MORQ_BENCH_KEYS=1000000,10000000   the index sizes (default 10^4, 10^5, 10^6)
//   MORQ_BENCH_KEEP=1           keep the board (its path is printed) for strace or perf
//   MORQ_BENCH_DROP_CACHES=1    cold rows drop the whole page cache (below)
//   MORQ_BENCH_SINGLE_MIB=1024  a row for a single file of that size, beside cksum
//   MORQ_BENCH_FILL=69          the fill (percent) of the indexes made level by level
//
// Sizes above 10^7 keys (MORQ_BENCH_KEYS=1000000,100000000) are made level
// by level instead of key by key (bench/bench_index.h: a 10^8-key index of
// 2.9 GB in well under a minute, where inserting would take hours), with a
// grown index's fill unless MORQ_BENCH_FILL says otherwise (100: packed, as
// rebuild and compact leave an index), directly in the board (no master
// copy: put TMPDIR where there is room). They get the ZTEST rows only (an
// UPLOAD row would copy the whole index before every run), and then rows
// that pair each with the smaller grown index in one loop: ZTEST at 10^8
// beside ZTEST at 10^6, warm and cold.
//
// Runs are paired: for each row the tester, the peer (and, when MORQ_BEFORE
// names another build of the tester, that build) run alternately in the same
// loop, so that a loaded machine weighs on each alike. The cold rows evict
// the index file and the ZIP from the page cache before every run
// (posix_fadvise DONTNEED: only these files, no drop_caches, so other work
// on the machine keeps its cache); UPLOAD rows copy the index fresh before
// each run, so that every run adds the same members to the same index.
//
// The board (configuration, index, ZIP) is made under $TMPDIR (or /tmp) and
// removed. The indexes are built with the index operations directly.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_index.h"
#include "bench/process_run.h"
#include "dos/crc32.h"
#include "index/btree.h"

namespace fs = std::filesystem;

namespace {

// With MORQ_BENCH_DROP_CACHES=1 the cold rows drop the whole page cache
// instead (sync, then 1 into /proc/sys/vm/drop_caches: the programs
// themselves start cold too); that needs root outside a container that
// forbids it, and the table says which way the cold rows were made.
bool g_dropAll = false;

bool DropPageCache() {
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, "1", 1) == 1;
  close(fd);
  return ok;
}

// Reads the whole file, so that the page cache holds all of it.
void ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  static char buf[1 << 16];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

// Drops the file's pages from the page cache, unless the whole cache is.
void Evict(const std::string& path) {
  if (!g_dropAll) DropFromPageCache(path);
}

struct Row {
  std::vector<double> morq, before, peer;
  long rss = 0, rssBefore = 0;
};

// One row: `runs` rounds of tester, earlier build (if any) and peer, each
// after `prepare` (a fresh index copy, evictions).
Row Paired(const std::string& mode, const std::string& zip, const std::string& node,
           const std::string& before, int runs, const std::function<void()>& prepare,
           std::vector<std::string> peer = {}) {
  if (peer.empty()) peer = {"unzip", "-Z1", zip};
  Row r;
  for (int i = -1; i < runs; ++i) {  // round -1 warms up and is not counted
    // The two builds take turns at going first: a run right after the peer
    // is a little slower than the next one.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (i % 2 == 0)) {
        prepare();
        Sample m = RunOnce({MORQ_BINARY, zip, mode}, node);
        if (i >= 0) r.morq.push_back(m.ms);
      } else if (!before.empty()) {
        prepare();
        Sample b = RunOnce({before, zip, mode}, node);
        if (i >= 0) r.before.push_back(b.ms);
      }
    }
    prepare();
    Sample u = RunOnce(peer, node);
    if (i >= 0) r.peer.push_back(u.ms);
  }
  // The tester's own peak memory, the largest of three runs, apart from the
  // timed ones (the starter that measures it costs a fork of its own). The
  // program files are read whole first: each fault on the program maps the
  // pages around it that the page cache holds, so the same build measures
  // up to 130 KiB apart with what the cache held of its file. Wholly cached
  // is the state of a board that runs the tester all day, and the most.
  ReadWhole(MORQ_BINARY);
  if (!before.empty()) ReadWhole(before);
  for (int i = 0; i < 3; ++i) {
    prepare();
    r.rss = std::max(r.rss, OwnPeakKb({MORQ_BINARY, zip, mode}, node));
    if (!before.empty()) {
      prepare();
      r.rssBefore = std::max(r.rssBefore, OwnPeakKb({before, zip, mode}, node));
    }
  }
  return r;
}

// The floor of a row: the ratio to unzip -Z1 that a minimal static program
// making exactly the run's reads and writes reached on the reference machine
// (10^6 keys; 0 where none was measured), and the peak memory of such a
// program. A row's ratio beside its floor shows what is left to gain.
constexpr double kFloorZtestWarm = 0.86, kFloorZtestCold = 3.3, kFloorUploadNew = 2.0;
constexpr long kFloorRssKb = 800;
// The goal of a row: the ratio to unzip -Z1 it is to reach (0: none), and
// the peak memory every run is to stay within; for an index made level by
// level, ZTEST at most kGoalLargeZtest times ZTEST at 10^6 keys.
constexpr double kGoalZtestWarm = 1.0, kGoalZtestCold = 3.5, kGoalUploadNew = 2.0;
constexpr long kGoalRssKb = 1536;
constexpr double kGoalLargeZtest = 1.2;

void PrintRow(const std::string& what, const Row& r, double floor, double goal) {
  const double m = MedianOf(r.morq), p = MedianOf(r.peer), b = MedianOf(r.before);
  std::printf("%-34s  %8.2f ms  %8.2f ms  %6.2fx", what.c_str(), m, p, m / p);
  if (!r.before.empty()) std::printf("  %8.2f ms  %6.2fx", b, b / p);
  std::printf("  %8ld", r.rss);
  if (!r.before.empty()) std::printf("  %8ld", r.rssBefore);
  for (double x : {floor, goal})
    if (x > 0)
      std::printf("  %5.2fx", x);
    else
      std::printf("  %6s", "-");
  std::printf("\n");
  std::fflush(stdout);
}

// A large index beside a small one in one loop: ZTEST against each (their
// boards' homes alternately first) and the peer, after `prepare`.
struct SizePair {
  std::vector<double> large, small, peer;
};

SizePair PairedSizes(const std::string& zip, const std::string& node, const std::string& homeLarge,
                     const std::string& homeSmall, int runs, const std::function<void()>& prepare) {
  SizePair r;
  for (int i = -1; i < runs; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool large = (turn == 0) == (i % 2 == 0);
      setenv("MORQ_HOME", (large ? homeLarge : homeSmall).c_str(), 1);
      prepare();
      Sample s = RunOnce({MORQ_BINARY, zip, "ZTEST"}, node);
      if (i >= 0) (large ? r.large : r.small).push_back(s.ms);
    }
    prepare();
    Sample u = RunOnce({"unzip", "-Z1", zip}, node);
    if (i >= 0) r.peer.push_back(u.ms);
  }
  return r;
}

void PrintSizePair(const std::string& what, const SizePair& r, double goal) {
  const double l = MedianOf(r.large), s = MedianOf(r.small), p = MedianOf(r.peer);
  std::printf("%-34s  %8.2f ms  %8.2f ms  %6.2fx", what.c_str(), l, s, l / s);
  if (goal > 0) std::printf("  goal %.2fx", goal);
  std::printf("  (beside unzip -Z1 %.2f ms: %.2fx and %.2fx)\n", p, l / p, s / p);
  std::fflush(stdout);
}

// Sizes above this many keys are made level by level.
constexpr long kGrowLimit = 10000000;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* beforeEnv = std::getenv("MORQ_BEFORE");
  const std::string before = beforeEnv ? beforeEnv : "";
  std::string root = MakeBoardRoot("MORQ-RUN-BENCH");
  if (root.empty()) return 1;
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/node");
  fs::create_directories(root + "/src");
  for (int i = 0; i < 425; ++i) {
    std::ofstream(root + "/src/M" + std::to_string(i) + ".TXT") << "member " << i << " of the bench upload\n";
  }
  std::string zip = root + "/node/BIG.ZIP";
  std::string cmd = "cd '" + root + "/src' && zip -q -X '" + zip + "' *.TXT";
  if (std::system(cmd.c_str()) != 0) return 1;
  const std::string node = root + "/node";

  if (const char* d = std::getenv("MORQ_BENCH_DROP_CACHES"); d && *d == '1') {
    g_dropAll = DropPageCache();
    if (!g_dropAll)
      std::printf("drop_caches is not allowed here: cold rows evict the index and the ZIP only\n");
  }
  std::printf("425-member ZIP, %d paired runs per row, medians; peer: unzip -Z1 of the same ZIP\n",
              runs);
  std::printf("cold rows: %s\n", g_dropAll ? "the whole page cache dropped before each run"
                                           : "the index and the ZIP evicted (posix_fadvise) before each run");
  std::printf("%-34s  %11s  %11s  %7s", "row", "morq", "unzip -Z1", "ratio");
  if (!before.empty()) std::printf("  %11s  %7s", "before", "ratio");
  std::printf("  %8s", "maxrssKiB");
  if (!before.empty()) std::printf("  %8s", "before");
  std::printf("  %6s  %6s\n", "floor", "goal");
  std::printf("(floor: the ratio a minimal program making the run's reads and writes reached at 10^6\n"
              " keys, its peak memory %ld KiB; goal: the ratio to reach, peak memory within %ld KiB)\n",
              kFloorRssKb, kGoalRssKb);
  // MORQ_BENCH_KEYS picks the index sizes (e.g. "1000000,10000000").
  std::vector<long> sizes = {10000L, 100000L, 1000000L};
  if (const char* list = std::getenv("MORQ_BENCH_KEYS"); list && *list) {
    sizes.clear();
    for (const char* p = list; *p;) {
      char* end = nullptr;
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      if (v > 0) sizes.push_back(v);
      p = *end == ',' ? end + 1 : end;
    }
  }
  int fill = kGrownFillPercent;
  if (const char* f = std::getenv("MORQ_BENCH_FILL"); f && std::atoi(f) > 0) fill = std::atoi(f);
  // The members' CRCs, which the indexes made level by level leave out.
  std::set<uint32_t> memberCrcs;
  for (int i = 0; i < 425; ++i) {
    const std::string text = "member " + std::to_string(i) + " of the bench upload\n";
    memberCrcs.insert(Crc32(0, text.data(), text.size()));
  }
  // Each size's board: its home (MORQ.CFG naming its index directory) and index.
  auto homeOf = [&](long keys) { return root + "/home" + std::to_string(keys); };
  long grownSmall = 0;  // the grown size the level-built ones are paired with
  std::vector<long> levelBuilt;
  for (long keys : sizes) {
    const std::string index = root + "/index" + std::to_string(keys);
    const std::string master = root + "/master" + std::to_string(keys) + "/MORQ.NDX";
    const bool levels = keys > kGrowLimit;
    fs::create_directories(index);
    fs::create_directories(homeOf(keys));
    std::ofstream(homeOf(keys) + "/MORQ.CFG")
        << "bench\r\n" << index << "\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
    setenv("MORQ_HOME", homeOf(keys).c_str(), 1);
    if (levels) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!BuildIndexLevels(index + "/MORQ.NDX", keys, memberCrcs, fill)) {
        std::printf("%ld keys: the index could not be made level by level (disk full?)\n", keys);
        fs::remove(index + "/MORQ.NDX");
        continue;
      }
      std::printf("%ld keys made level by level, nodes %d %% full: %.1f s, %ju bytes\n", keys, fill,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                  uintmax_t(fs::file_size(index + "/MORQ.NDX")));
      levelBuilt.push_back(keys);
    } else {
      fs::create_directories(fs::path(master).parent_path());
      BuildIndex(master, keys);
      fs::copy_file(master, index + "/MORQ.NDX");
      if (keys <= 1000000 && keys > grownSmall) grownSmall = keys;
    }
    sleep(3);  // settled directories, as a board's are
    const std::string label = std::to_string(keys) + " keys";
    auto none = [] {};
    auto cold = [&] {
      if (g_dropAll) (void)DropPageCache();
      Evict(index + "/MORQ.NDX");
      Evict(zip);
    };
    PrintRow("ZTEST " + label + ", warm", Paired("ZTEST", zip, node, before, runs, none),
             kFloorZtestWarm, kGoalZtestWarm);
    PrintRow("ZTEST " + label + ", cold index+ZIP",
             Paired("ZTEST", zip, node, before, std::max(5, runs / 3), cold), kFloorZtestCold,
             kGoalZtestCold);
    if (levels) continue;
    // A fresh copy of the index, without the data files (the size file too,
    // which a new index then makes), before each run:
    // every run adds the same 425 new members.
    auto fresh = [&] {
      fs::copy_file(master, index + "/MORQ.NDX", fs::copy_options::overwrite_existing);
      for (const char* f : {"/MORQ.DAT", "/MORQ.PTH", "/MORQ.SIZ"}) fs::remove(index + f);
    };
    PrintRow("UPLOAD " + label + ", 425 new", Paired("UPLOAD", zip, node, before, runs, fresh),
             kFloorUploadNew, kGoalUploadNew);
    // The ZIP added once, then every run finds all its members.
    fresh();
    (void)RunOnce({MORQ_BINARY, zip, "UPLOAD"}, node);
    PrintRow("UPLOAD " + label + ", all duplicates", Paired("UPLOAD", zip, node, before, runs, none),
             0, 0);
    // The index as it was, without the members (for the rows that pair sizes).
    fresh();
  }
  // Each index made level by level beside the grown one of 10^6 keys (or
  // the largest grown below that), in one loop.
  if (grownSmall > 0 && !levelBuilt.empty())
    std::printf("ZTEST at each size made level by level beside %ld keys grown key by key, in one loop:\n"
                "%-34s  %11s  %11s  %7s\n",
                grownSmall, "row", "large", "small", "ratio");
  for (long keys : grownSmall > 0 ? levelBuilt : std::vector<long>{}) {
    const std::string large = root + "/index" + std::to_string(keys) + "/MORQ.NDX";
    const std::string small = root + "/index" + std::to_string(grownSmall) + "/MORQ.NDX";
    const std::string label = "ZTEST " + std::to_string(keys) + " / " + std::to_string(grownSmall);
    PrintSizePair(label + ", warm", PairedSizes(zip, node, homeOf(keys), homeOf(grownSmall), runs, [] {}),
                  kGoalLargeZtest);
    PrintSizePair(label + ", cold", PairedSizes(zip, node, homeOf(keys), homeOf(grownSmall),
                                                std::max(5, runs / 3), [&] {
                                                  if (g_dropAll) (void)DropPageCache();
                                                  Evict(large);
                                                  Evict(small);
                                                  Evict(zip);
                                                }),
                  0);
  }
  if (!sizes.empty()) setenv("MORQ_HOME", homeOf(sizes.back()).c_str(), 1);
  // MORQ_BENCH_SINGLE_MIB=1024: a single file of that size (no archive; its
  // CRC is the run's work) in ZTEST, beside cksum of it.
  if (const char* mib = std::getenv("MORQ_BENCH_SINGLE_MIB"); mib && std::atol(mib) > 0) {
    const std::string single = node + "/SINGLE.BIN";
    {
      std::ofstream out(single, std::ios::binary);
      std::mt19937_64 rng(3);
      std::vector<uint64_t> block(size_t(1) << 17);  // 1 MiB
      for (long i = 0; i < std::atol(mib); ++i) {
        for (uint64_t& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
      }
    }
    PrintRow("ZTEST single file " + std::string(mib) + " MiB (peer cksum)",
             Paired("ZTEST", single, node, before, std::max(3, runs / 3), [] {}, {"cksum", single}),
             0, 0);
    fs::remove(single);
  }
  if (const char* keep = std::getenv("MORQ_BENCH_KEEP"); keep && *keep == '1')
    std::printf("board kept in %s\n", root.c_str());
  else
    fs::remove_all(root);
  return 0;
}

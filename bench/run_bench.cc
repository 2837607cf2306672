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
#include <string>
#include <vector>

#include "bench/bench_index.h"
#include "bench/process_run.h"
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
  // timed ones (the starter that measures it costs a fork of its own).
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

void PrintRow(const std::string& what, const Row& r, double floor) {
  const double m = MedianOf(r.morq), p = MedianOf(r.peer), b = MedianOf(r.before);
  std::printf("%-34s  %8.2f ms  %8.2f ms  %6.2fx", what.c_str(), m, p, m / p);
  if (!r.before.empty()) std::printf("  %8.2f ms  %6.2fx", b, b / p);
  std::printf("  %8ld", r.rss);
  if (!r.before.empty()) std::printf("  %8ld", r.rssBefore);
  if (floor > 0)
    std::printf("  %5.2fx", floor);
  else
    std::printf("  %6s", "-");
  std::printf("\n");
  std::fflush(stdout);
}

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
  std::printf("  %6s\n", "floor");
  std::printf("(floor: the ratio a minimal program making the run's reads and writes reached; its\n"
              " peak memory %ld KiB)\n", kFloorRssKb);
  setenv("MORQ_HOME", (root + "/home").c_str(), 1);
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
  for (long keys : sizes) {
    const std::string index = root + "/index" + std::to_string(keys);
    const std::string master = root + "/master" + std::to_string(keys) + "/MORQ.NDX";
    fs::create_directories(index);
    fs::create_directories(fs::path(master).parent_path());
    BuildIndex(master, keys);
    fs::copy_file(master, index + "/MORQ.NDX");
    std::ofstream(root + "/home/MORQ.CFG")
        << "bench\r\n" << index << "\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
    sleep(3);  // settled directories, as a board's are
    const std::string label = std::to_string(keys) + " keys";
    auto none = [] {};
    PrintRow("ZTEST " + label + ", warm", Paired("ZTEST", zip, node, before, runs, none),
             kFloorZtestWarm);
    PrintRow("ZTEST " + label + ", cold index+ZIP",
             Paired("ZTEST", zip, node, before, std::max(5, runs / 3), [&] {
               if (g_dropAll) (void)DropPageCache();
               Evict(index + "/MORQ.NDX");
               Evict(zip);
             }),
             kFloorZtestCold);
    // A fresh copy of the index, without the data files (the size file too,
    // which a new index then makes), before each run:
    // every run adds the same 425 new members.
    auto fresh = [&] {
      fs::copy_file(master, index + "/MORQ.NDX", fs::copy_options::overwrite_existing);
      for (const char* f : {"/MORQ.DAT", "/MORQ.PTH", "/MORQ.SIZ"}) fs::remove(index + f);
    };
    PrintRow("UPLOAD " + label + ", 425 new", Paired("UPLOAD", zip, node, before, runs, fresh),
             kFloorUploadNew);
    // The ZIP added once, then every run finds all its members.
    fresh();
    (void)RunOnce({MORQ_BINARY, zip, "UPLOAD"}, node);
    PrintRow("UPLOAD " + label + ", all duplicates", Paired("UPLOAD", zip, node, before, runs, none),
             0);
    fs::copy_file(master, index + "/MORQ.NDX", fs::copy_options::overwrite_existing);
  }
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
             0);
    fs::remove(single);
  }
  if (const char* keep = std::getenv("MORQ_BENCH_KEEP"); keep && *keep == '1')
    std::printf("board kept in %s\n", root.c_str());
  else
    fs::remove_all(root);
  return 0;
}

// Whole tester runs, process start to exit: a 425-member ZIP in ZTEST and in
// UPLOAD mode against main indexes of 10^4, 10^5 and 10^6 keys, beside
// `unzip -Z1` listing the same ZIP, with each run's peak memory (maxrss).
//
//   run_bench [RUNS]        (default 30 runs of each, medians reported)
//
// The board (configuration, index, ZIP) is made under $TMPDIR (or /tmp) and
// removed. The indexes are built with the index operations directly.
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

#include "bench/process_run.h"
#include "index/btree.h"

namespace fs = std::filesystem;

namespace {

void BuildIndex(const std::string& ndx, long keys) {
  uint16_t words = 0;
  BtreeWorkSize(12, 20, 9, words);
  std::vector<uint16_t> wa(words);
  BtreeStatus status = 0;
  BtreeOpen(ndx, 12, 20, 9, wa, status);
  std::mt19937 rng(7);
  char key[16];
  for (long i = 0; i < keys; ++i) {
    std::snprintf(key, sizeof key, "%08X%04u", unsigned(rng()), unsigned(rng() % 1001));
    int32_t rec = int32_t(i + 1);
    BtreeInsert(std::string_view(key, 12), wa, rec, status);
  }
  BtreeClose(wa, status);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-run-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/node");
  fs::create_directories(root + "/src");
  for (int i = 0; i < 425; ++i) {
    std::ofstream(root + "/src/M" + std::to_string(i) + ".TXT") << "member " << i << " of the bench upload\n";
  }
  std::string zip = root + "/node/BIG.ZIP";
  std::string cmd = "cd '" + root + "/src' && zip -q -X '" + zip + "' *.TXT";
  if (std::system(cmd.c_str()) != 0) return 1;

  Sample unzip = Median({"unzip", "-Z1", zip}, root + "/node", runs);
  std::printf("unzip -Z1 of 425 members: median %.2f ms, min %.2f ms, maxrss %ld KiB\n\n", unzip.ms,
              unzip.minMs, unzip.maxrssKb);
  std::printf("%9s  %-6s  %9s  %9s  %9s  %9s  %11s\n", "keys", "mode", "median", "/unzip", "min",
              "/unzip", "maxrss KiB");
  setenv("MORQ_HOME", (root + "/home").c_str(), 1);
  for (long keys : {10000L, 100000L, 1000000L}) {
    std::string index = root + "/index" + std::to_string(keys);
    fs::create_directories(index);
    BuildIndex(index + "/MORQ.NDX", keys);
    std::ofstream(root + "/home/MORQ.CFG")
        << "bench\r\n" << index << "\r\nN\r\n50\r\n" << root << "/MORQ.LOG\r\nN\r\nnote\r\n";
    sleep(3);  // settled directories, as a board's are
    for (const char* mode : {"ZTEST", "UPLOAD"}) {
      Sample s = Median({MORQ_BINARY, zip, mode}, root + "/node", runs);
      std::printf("%9ld  %-6s  %6.2f ms  %8.2fx  %6.2f ms  %8.2fx  %11ld\n", keys, mode, s.ms,
                  s.ms / unzip.ms, s.minMs, s.minMs / unzip.minMs, s.maxrssKb);
    }
  }
  fs::remove_all(root);
  return 0;
}

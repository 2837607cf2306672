// morq-index import of a file area of many small files, beside the peers a
// sysop would reach for to identify the same files: a Python walk taking
// zlib.crc32 of every file, and `cksum` over them (found by `find`). Each
// round runs the three one after another as child processes on the same warm
// area (import into an empty index each time); the medians of the rounds and
// their ratios are printed.
//
//   import_bench [FILES] [BYTES_PER_FILE] [ROUNDS]   (default 100000 files of 2 KiB, 5 rounds)
//   MORQ_INDEX_BEFORE=path/to/morq-index              another build, paired as well
//
// The area and the index are made under $TMPDIR (or /tmp) and removed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/process_run.h"

namespace fs = std::filesystem;

namespace {

const char kPythonWalk[] =
    "import os, sys, zlib\n"
    "n = 0\n"
    "for d, _, names in os.walk(sys.argv[1]):\n"
    "    for f in names:\n"
    "        with open(os.path.join(d, f), 'rb') as h:\n"
    "            n ^= zlib.crc32(h.read())\n"
    "print(n)\n";

void MakeArea(const std::string& area, long files, long bytes) {
  std::mt19937_64 rng(42);
  std::string content(size_t(bytes), '\0');
  for (long i = 0; i < files; ++i) {
    for (auto& c : content) c = char(rng());
    std::string dir = area + "/D" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    FILE* f = std::fopen((dir + "/F" + std::to_string(i) + ".BIN").c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size()) std::exit(1);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifndef MORQ_INDEX_BINARY
  std::fprintf(stderr, "morq-index was not built (CLI11 missing)\n");
  return 1;
#else
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  const long bytes = argc > 2 ? std::atol(argv[2]) : 2048;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-import-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  const std::string area = root + "/area", index = root + "/index";
  MakeArea(area, files, bytes);
  // Let the area settle, as a board's file areas are: the dos layer keeps a
  // case index only of directories that have not changed for a moment.
  sleep(3);

  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  struct Contender {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> ms;
    int status = 0;
  };
  std::vector<Contender> all = {
      {"morq-index import", {MORQ_INDEX_BINARY, "--index-dir", index, "import", area}, {}},
      {"python walk+zlib.crc32", {python, "-c", kPythonWalk, area}, {}},
      {"find | xargs cksum", {"sh", "-c", "find . -type f -print0 | xargs -0 cksum"}, {}},
  };
  if (const char* before = std::getenv("MORQ_INDEX_BEFORE"); before && *before)
    all.push_back({"earlier morq-index", {before, "--index-dir", index, "import", area}, {}});
  auto fresh = [&] {
    fs::remove_all(index);
    fs::create_directories(index);
  };
  // One run of each first, to bring the area into the page cache.
  for (Contender& c : all) {
    fresh();
    (void)RunOnce(c.args, area);
  }
  for (int r = 0; r < rounds; ++r)
    for (Contender& c : all) {
      fresh();
      Sample s = RunOnce(c.args, area);
      c.ms.push_back(s.ms);
      if (s.status != 0) c.status = s.status;
    }

  const double mb = double(files) * double(bytes) / 1e6;
  std::printf("%ld files of %ld bytes (%.1f MB), page cache warm, median of %d paired rounds\n",
              files, bytes, mb, rounds);
  for (const Contender& c : all) {
    const double s = MedianOf(c.ms) / 1000;
    std::printf("%-24s %8.3f s  %9.0f files/s  %7.1f MB/s%s\n", c.name, s, double(files) / s,
                mb / s, c.status ? "  (FAILED)" : "");
  }
  const double morq = MedianOf(all[0].ms);
  std::printf("import / python: %.2fx   import / cksum: %.2fx", morq / MedianOf(all[1].ms),
              morq / MedianOf(all[2].ms));
  if (all.size() > 3) std::printf("   import / earlier: %.2fx", morq / MedianOf(all[3].ms));
  std::printf("\n");
  fs::remove_all(root);
  return all[0].status != 0;
#endif
}

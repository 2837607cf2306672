// morq-index import of a file area of many small files, beside the CRC-32
// of the same bytes alone (FileCrc32 over every file), so that the figure
// shows how much of an import is the index and how much is reading files.
//
//   import_bench [FILES] [BYTES_PER_FILE]      (default 100000 files of 2 KiB)
//
// The area and the index are made under $TMPDIR (or /tmp) and removed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dos/crc32.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
#ifndef MORQ_INDEX_BINARY
  std::fprintf(stderr, "morq-index was not built (CLI11 missing)\n");
  return 1;
#else
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  const long bytes = argc > 2 ? std::atol(argv[2]) : 2048;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-import-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  fs::create_directories(root + "/area");
  fs::create_directories(root + "/index");
  std::mt19937_64 rng(42);
  std::string content(size_t(bytes), '\0');
  std::vector<std::string> paths;
  for (long i = 0; i < files; ++i) {
    for (auto& c : content) c = char(rng());
    std::string dir = root + "/area/D" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    std::string path = dir + "/F" + std::to_string(i) + ".BIN";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    paths.push_back(path);
  }

  // Let the area settle, as a board's file areas are: the dos layer keeps a
  // case index only of directories that have not changed for a moment.
  sleep(3);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t crcSum = 0;
  for (const auto& p : paths) {
    crcSum += FileCrc32(p).size();
  }
  double crcSecs = Seconds(t0);

  std::string cmd = std::string(MORQ_INDEX_BINARY) + " --index-dir '" + root + "/index' import '" +
                    root + "/area' > /dev/null";
  auto t1 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double importSecs = Seconds(t1);

  double mb = double(files) * double(bytes) / 1e6;
  std::printf("files %ld of %ld bytes (%.1f MB), page cache warm\n", files, bytes, mb);
  std::printf("FileCrc32 alone:   %8.3f s  %9.0f files/s  %8.1f MB/s\n", crcSecs, files / crcSecs,
              mb / crcSecs);
  std::printf("morq-index import: %8.3f s  %9.0f files/s  %8.1f MB/s  (exit %d)\n", importSecs,
              files / importSecs, mb / importSecs, rc);
  std::printf("import / CRC alone: %.2fx\n", importSecs / crcSecs);
  fs::remove_all(root);
  return crcSum == 0;
#endif
}

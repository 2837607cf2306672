// morq-index remove, prune, rebuild and compact on a board of 10^6 entries,
// each beside copying the three index files with cp (the page cache warm):
// rebuild of MORQ.NDX from MORQ.DAT; remove of 10^5 CRCs in one command;
// prune with 10 % of the uploads gone; compact after those removals.
//
//   index_tool_bench [ENTRIES]      (default 1000000)
//
// The board is made under $TMPDIR (or /tmp) and removed.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr long kMembersPerUpload = 50;

// Runs the program with the words as its arguments, directly (a long
// argument list would not pass through a shell).
double Exec(const std::vector<std::string>& words) {
  std::fflush(stdout);  // the child must not write out what is buffered
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) > 1) std::fprintf(stderr, "failed: %s %s\n", words[0].c_str(), words[3].c_str());
  return s;
}

double Run(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system((command + " > /dev/null").c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0 && WEXITSTATUS(rc) > 1) std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
  return s;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
#ifndef MORQ_INDEX_BINARY
  std::fprintf(stderr, "morq-index was not built (CLI11 missing)\n");
  return 1;
#else
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long uploads = (entries + kMembersPerUpload - 1) / kMembersPerUpload;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-tool-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  const std::string idx = root + "/index", up = root + "/drive/UP", copy = root + "/copy";
  fs::create_directories(idx);
  fs::create_directories(up);
  fs::create_directories(copy);
  for (long u = 0; u < uploads; ++u) Write(up + "/F" + std::to_string(u) + ".ZIP", "");

  // MORQ.DAT and MORQ.PTH as uploads of 50 members each leave them.
  std::mt19937_64 rng(7);
  std::string dat, pth;
  std::vector<std::string> crcs;
  dat.reserve(size_t(entries) * 38);
  for (long i = 0; i < entries; ++i) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", unsigned(rng()));
    std::string text = "D:\\UP\\F" + std::to_string(i / kMembersPerUpload) + ".ZIP";
    std::string name = "M" + std::to_string(i % kMembersPerUpload) + ".TXT";
    name.resize(12, ' ');
    const uint32_t pos = uint32_t(pth.size() + 1);
    dat.append(crc, 8).append(name).append("010105122526");
    dat += std::string{char(pos), char(pos >> 8), char(pos >> 16), char(pos >> 24),
                       char(text.size()), 0};
    pth += text;
    if (i % 10 == 5) crcs.push_back(crc);  // 10^5 of 10^6, spread over every upload
  }
  Write(idx + "/MORQ.DAT", dat);
  Write(idx + "/MORQ.PTH", pth);
  const std::string tool = std::string(MORQ_INDEX_BINARY) + " --index-dir " + idx;
  const std::string files = idx + "/MORQ.NDX " + idx + "/MORQ.DAT " + idx + "/MORQ.PTH ";
  auto cp = [&] {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) best = std::min(best, Run("cp " + files + copy + "/"));
    return best;
  };

  (void)Run(tool + " rebuild");  // the first makes the file; the second is timed
  double rebuild = Run(tool + " rebuild"), cpBefore = cp();
  std::printf("%ld entries, %ld uploads\n", entries, uploads);
  std::printf("rebuild   %7.3f s   cp of the three files %7.3f s   ratio %.2f\n", rebuild, cpBefore,
              rebuild / cpBefore);

  std::vector<std::string> removeWords = {MORQ_INDEX_BINARY, "--index-dir", idx, "remove"};
  for (size_t i = 0; i < crcs.size() && i < 100000; ++i) removeWords.push_back(crcs[i]);
  std::printf("remove    %7.3f s   (%zu CRCs in one command)\n", Exec(removeWords),
              removeWords.size() - 4);

  for (long u = 0; u < uploads; u += 10) fs::remove(up + "/F" + std::to_string(u) + ".ZIP");
  sleep(3);  // the upload directory settles, as a board's does
  const std::string drive = "MORQ_DRIVE_D=" + root + "/drive ";
  std::printf("prune     %7.3f s   (10 %% of the uploads gone)\n", Run(drive + tool + " prune"));

  double compact = Run(tool + " compact"), cpAfter = cpBefore;
  std::printf("compact   %7.3f s   cp of the three files before %7.3f s   ratio %.2f\n", compact,
              cpAfter, compact / cpAfter);
  (void)Run(tool + " check");
  fs::remove_all(root);
  return 0;
#endif
}

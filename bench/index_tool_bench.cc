// morq-index check, remove, prune, rebuild and compact on a board of 10^6
// entries: check of a MORQ.NDX grown key by key as a board's grows, beside
// SQLite's PRAGMA integrity_check of as many rows inserted in key order with
// an index on the 12-byte key (runs alternated, medians), warm and with each
// tool's files dropped from the page cache; then, the page cache warm and
// each beside copying the three index files with cp, rebuild of MORQ.NDX
// from MORQ.DAT; remove of 10^5 CRCs in one command; prune with 10 % of the
// uploads gone; compact after those removals.
//
//   index_tool_bench [ENTRIES] [check [EARLIER]]
//   MORQ_INDEX_BEFORE=path/to/morq-index   an earlier build, timed beside this one
//   MORQ_BENCH_KEEP=1                      keep the board (its path is printed)
//
// ENTRIES defaults to 1000000; "check" makes that row only, and EARLIER
// names an earlier build's morq-index to time beside this one. rebuild and
// compact run 7 alternated rounds each beside cp (medians); compact puts
// the same pruned files back before every round.
//
// The board is made under $TMPDIR (or /tmp) and removed.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>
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
#include <unordered_map>
#include <vector>

#include "bench/process_run.h"
#include "tests/support/index_handle.h"

#ifdef MORQ_HAVE_SQLITE_LIB
#include <sqlite3.h>
#endif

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

// Writes out and drops the page-cache pages of these files (theirs only,
// not the whole machine's cache).
void Uncache(const std::vector<std::string>& files) {
  for (const std::string& f : files) DropFromPageCache(f);
}

// MORQ.NDX as a board's grows: each key (CRC and the count of earlier
// entries of that CRC) inserted in upload order, so that nodes lie in the
// order they were split off, not in key order.
void GrowIndex(const std::string& ndx, const std::vector<std::string>& keys) {
  IndexHandle index;
  if (index.Open(ndx) != kBtreeOk) return;
  for (size_t i = 0; i < keys.size(); ++i) (void)index.Insert(keys[i], int32_t(i + 1));
}

#ifdef MORQ_HAVE_SQLITE_LIB
// The same keys, records and texts as rows inserted in key order, with an
// index on the key.
void MakeSqlite(const std::string& db, std::vector<std::string> keys, const std::string& dat,
                const std::string& pth) {
  std::vector<std::pair<std::string, size_t>> rows;
  for (size_t i = 0; i < keys.size(); ++i) rows.emplace_back(std::move(keys[i]), i);
  std::sort(rows.begin(), rows.end());
  sqlite3* s = nullptr;
  sqlite3_open(db.c_str(), &s);
  sqlite3_exec(s, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; BEGIN;"
               "CREATE TABLE board(key TEXT, rec INTEGER, name TEXT, filedate TEXT, added TEXT,"
               " source TEXT); CREATE INDEX board_key ON board(key);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO board VALUES(?, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
  for (const auto& [key, i] : rows) {
    const char* r = dat.data() + i * 38;
    const auto* tail = reinterpret_cast<const unsigned char*>(r + 32);
    uint32_t pos = tail[0] | tail[1] << 8 | tail[2] << 16 | uint32_t(tail[3]) << 24;
    sqlite3_bind_text(ins, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, int(i + 1));
    sqlite3_bind_text(ins, 3, r + 8, 12, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, r + 20, 6, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, r + 26, 6, SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, pth.data() + pos - 1, tail[4], SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(s);
}

// Opening the database, PRAGMA integrity_check to its "ok", closing: seconds.
double SqliteCheck(const std::string& db) {
  auto t0 = std::chrono::steady_clock::now();
  sqlite3* s = nullptr;
  sqlite3_open_v2(db.c_str(), &s, SQLITE_OPEN_READONLY, nullptr);
  std::string answer;
  sqlite3_exec(s, "PRAGMA integrity_check", [](void* a, int, char** v, char**) {
    *static_cast<std::string*>(a) = v[0] ? v[0] : "";
    return 0;
  }, &answer, nullptr);
  sqlite3_close(s);
  double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (answer != "ok") std::fprintf(stderr, "integrity_check: %s\n", answer.c_str());
  return sec;
}
#endif

// check of the grown index beside SQLite's integrity_check, alternated.
// The board's bytes are let go before the runs: the peak memory that wait4
// gives for a child counts what this process holds when it starts it (a few
// MiB here at 10^6 entries, more at 10^7).
void CheckRow(const std::string& idx, const std::string& root, std::vector<std::string> keys,
              std::string dat, std::string pth, const char* earlier) {
  GrowIndex(idx + "/MORQ.NDX", keys);
  GrowIndex(idx + "/MORQ-BBA.NDX", {});  // an empty advertisement index
  const std::vector<std::string> check = {MORQ_INDEX_BINARY, "--index-dir", idx, "check"};
  constexpr int kRuns = 7;
  int status = RunOnce(check, root).status;  // warms the page cache
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "check failed: %d\n", status);
  const std::string db = root + "/board.db";
#ifdef MORQ_HAVE_SQLITE_LIB
  MakeSqlite(db, keys, dat, pth);
  (void)SqliteCheck(db);
#endif
  std::vector<std::string>().swap(keys);
  std::string().swap(dat);
  std::string().swap(pth);
  malloc_trim(0);
  const std::vector<std::string> files = {idx + "/MORQ.NDX", idx + "/MORQ.DAT", idx + "/MORQ.PTH",
                                          idx + "/MORQ-BBA.NDX"};
  for (bool cold : {false, true}) {
    std::vector<double> morq, peer, shell, before;
    long rssKb = 0;
    // Cold: the files of each run are dropped from the page cache first.
    auto uncache = [&](const std::vector<std::string>& which) {
      if (cold) Uncache(which);
    };
    for (int i = 0; i < (cold ? kRuns - 2 : kRuns); ++i) {
      uncache(files);
      Sample m = RunOnce(check, root);
      morq.push_back(m.ms / 1000);
      rssKb = std::max(rssKb, m.maxrssKb);
      uncache(files);
      if (earlier) before.push_back(RunOnce({earlier, "--index-dir", idx, "check"}, root).ms / 1000);
#ifdef MORQ_HAVE_SQLITE_LIB
      uncache({db});
      peer.push_back(SqliteCheck(db));
      // The sqlite3 shell, a whole process as morq-index is, when installed.
      uncache({db});
      Sample sh = RunOnce({"sqlite3", db, "PRAGMA integrity_check"}, root);
      if (WIFEXITED(sh.status) && WEXITSTATUS(sh.status) == 0) shell.push_back(sh.ms / 1000);
#endif
    }
    const double m = MedianOf(morq), p = MedianOf(peer);
    std::printf("check %s %7.3f s   (peak %ld KiB)   SQLite integrity_check %7.3f s   ratio %.2f\n",
                cold ? "cold" : "warm", m, rssKb, p, p > 0 ? m / p : 0);
    if (!shell.empty())
      std::printf("               sqlite3 shell %7.3f s   ratio %.2f\n", MedianOf(shell), m / MedianOf(shell));
    if (earlier)
      std::printf("               earlier build %7.3f s   ratio %.2f\n", MedianOf(before),
                  p > 0 ? MedianOf(before) / p : 0);
  }
}

// One row of a whole-index command beside cp of the three files it
// rewrites: kRounds rounds of this build, the earlier one (if any) and cp,
// alternated, each after `prepare`; medians, and this build's peak memory.
struct ToolRow {
  std::vector<double> morq, earlier, cp;
  long rssKb = 0;
};

template <typename Prepare>
ToolRow Paired(const std::vector<std::string>& command, const std::string& idx,
               const std::string& root, const char* earlier,
               const std::vector<std::string>& cpWords, const Prepare& prepare) {
  constexpr int kRounds = 7;
  ToolRow r;
  auto words = [&](const char* binary) {
    std::vector<std::string> w = {binary, "--index-dir", idx};
    w.insert(w.end(), command.begin(), command.end());
    return w;
  };
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    Sample m = RunOnce(words(MORQ_INDEX_BINARY), root);
    if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) > 1)
      std::fprintf(stderr, "failed: %s (%d)\n", command[0].c_str(), m.status);
    r.morq.push_back(m.ms / 1000);
    r.rssKb = std::max(r.rssKb, m.maxrssKb);
    if (earlier) {
      prepare();
      r.earlier.push_back(RunOnce(words(earlier), root).ms / 1000);
    }
    prepare();
    r.cp.push_back(RunOnce(cpWords, root).ms / 1000);
  }
  prepare();  // the state each run started from, for what follows
  return r;
}

// The floors: the ratio to cp that minimal programs making the same bytes
// reached on the reference machine (10^6 entries): rebuild in place under a
// journal of all the old bytes, and compact in place (estimated from the
// same program writing its new files beside the old ones and renaming them,
// 1.16x, with the in-place journal's share added).
constexpr double kFloorRebuild = 1.16, kFloorCompact = 1.5;

void PrintPaired(const char* what, const ToolRow& r, double floor) {
  const double m = MedianOf(r.morq), c = MedianOf(r.cp);
  std::printf("%-9s %7.3f s   (peak %ld KiB)   cp of the three files %7.3f s   ratio %.2f   floor %.2f\n",
              what, m, r.rssKb, c, m / c, floor);
  if (!r.earlier.empty())
    std::printf("          earlier build %7.3f s   ratio %.2f\n", MedianOf(r.earlier),
                MedianOf(r.earlier) / c);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef MORQ_INDEX_BINARY
  std::fprintf(stderr, "morq-index was not built (CLI11 missing)\n");
  return 1;
#else
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
  const bool checkOnly = argc > 2 && std::string(argv[2]) == "check";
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
  std::vector<std::string> crcs, keys;
  std::unordered_map<std::string, int> seen;  // entries of each CRC so far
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
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04d", seen[crc]++ % 1001);
    keys.push_back(std::string(crc) + suffix);
    if (i % 10 == 5) crcs.push_back(crc);  // 10^5 of 10^6, spread over every upload
  }
  Write(idx + "/MORQ.DAT", dat);
  Write(idx + "/MORQ.PTH", pth);
  const std::string tool = std::string(MORQ_INDEX_BINARY) + " --index-dir " + idx;
  const std::vector<std::string> copyFiles = {"cp", idx + "/MORQ.NDX", idx + "/MORQ.DAT",
                                              idx + "/MORQ.PTH", copy + "/"};
  // An earlier build's morq-index, timed beside this one in every row.
  const char* earlierEnv = std::getenv("MORQ_INDEX_BEFORE");
  const char* earlier = checkOnly && argc > 3 ? argv[3] : (earlierEnv && *earlierEnv ? earlierEnv : nullptr);

  std::printf("%ld entries, %ld uploads\n", entries, uploads);
  std::unordered_map<std::string, int>().swap(seen);
  CheckRow(idx, root, std::move(keys), std::move(dat), std::move(pth), earlier);

  if (checkOnly) return fs::remove_all(root), 0;
  // The first makes the file anew; the rounds after it are timed.
  (void)RunOnce({MORQ_INDEX_BINARY, "--index-dir", idx, "rebuild"}, root);
  PrintPaired("rebuild", Paired({"rebuild"}, idx, root, earlier, copyFiles, [] {}), kFloorRebuild);

  std::vector<std::string> removeWords = {MORQ_INDEX_BINARY, "--index-dir", idx, "remove"};
  for (size_t i = 0; i < crcs.size() && i < 100000; ++i) removeWords.push_back(crcs[i]);
  std::printf("remove    %7.3f s   (%zu CRCs in one command)\n", Exec(removeWords),
              removeWords.size() - 4);

  for (long u = 0; u < uploads; u += 10) fs::remove(up + "/F" + std::to_string(u) + ".ZIP");
  sleep(3);  // the upload directory settles, as a board's does
  const std::string drive = "MORQ_DRIVE_D=" + root + "/drive ";
  std::printf("prune     %7.3f s   (10 %% of the uploads gone)\n", Run(drive + tool + " prune"));

  // compact of the same pruned files every round: they are put back
  // (in place, as the board holds them) before each run.
  const std::string saved = root + "/saved";
  fs::create_directories(saved);
  for (const char* f : {"/MORQ.NDX", "/MORQ.DAT", "/MORQ.PTH"}) fs::copy_file(idx + f, saved + f);
  auto restore = [&] {
    for (const char* f : {"/MORQ.NDX", "/MORQ.DAT", "/MORQ.PTH"})
      fs::copy_file(saved + f, idx + f, fs::copy_options::overwrite_existing);
  };
  PrintPaired("compact", Paired({"compact"}, idx, root, earlier, copyFiles, restore), kFloorCompact);
  (void)Run(tool + " check");
  if (const char* keep = std::getenv("MORQ_BENCH_KEEP"); keep && *keep == '1')
    std::printf("board kept in %s\n", root.c_str());
  else
    fs::remove_all(root);
  return 0;
#endif
}

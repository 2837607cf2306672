// Speed of the duplicate index beside SQLite and LMDB doing the same work:
// 12-byte text keys with a 32-bit record number; finds by an 8-character
// prefix (the smallest key >= the prefix, then a prefix test); inserts one at
// a time, each its own statement or transaction, without sync. Indexes of
// 10^4, 10^5 and 10^6 keys are built once per run in $TMPDIR (or /tmp) and
// copied before each insert benchmark. Deletions: 10^5 random keys of the
// 10^6-key index, each its own operation (LMDB: its own transaction, no
// sync). Last, the cost of the rollback journal for one 425-key update (the
// driver's largest) in both strengths.
//
//   index_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/btree.h"
#include "index/btree_delete.h"
#include "index/journal.h"

#ifdef MORQ_HAVE_SQLITE_LIB
#include <sqlite3.h>
#endif
#ifdef MORQ_HAVE_LMDB_LIB
#include <lmdb.h>
#endif

namespace {

namespace fs = std::filesystem;

// A power of two, so that `i++ & (kProbes - 1)` walks the probes in a circle without a division:
// after probe 16383 comes probe 0.
constexpr int kProbes = 1 << 14;
constexpr int kInsertsPerRun = 10000;
constexpr int64_t kDeleteIndexKeys = 1000000;
// Both the length of DeleteKeys() and the fixed iteration count of the delete benchmarks. The two
// must agree, as those loops index the keys without wrapping.
constexpr int kDeletes = 100000;

// The key depends on n alone, so any benchmark can name a stored key again without keeping a list.
// The multiplication and the shift scatter neighbouring numbers over the key range, which makes
// insertion order random to the tree. The hexadecimal digits are taken from the lowest four bits
// upward, the decimal ones from the upper half: Key(0) mixes to 0x9E3779BD8EF1B1DE and gives
// "ED1B1FE8" and "3595".
std::string Key(uint64_t n) {
  static const char* hex = "0123456789ABCDEF";
  uint64_t v = (n + 1) * 0x9E3779B97F4A7C15ull;
  v ^= v >> 29;
  std::string k;
  for (int i = 0; i < 8; ++i) k += hex[(v >> (4 * i)) & 15];
  for (int i = 0; i < 4; ++i) k += char('0' + (v >> (32 + 4 * i)) % 10);
  return k;
}

// The directory is made at the first call, and later calls return the same path. mkdtemp replaces
// the X's in the string itself, so `tmpl` holds the real name when it is returned.
const std::string& Dir() {
  static std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/morq-index-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { fs::remove_all(Dir()); });
    return tmpl;
  }();
  return dir;
}

// Keys 0 .. n-1 are in every index of n keys; probes are prefixes of them.
std::vector<std::string> Probes(int64_t n) {
  // Seeding with n gives each library the same probes in the same order for an index of that size.
  std::mt19937_64 rng{uint64_t(n)};
  std::vector<std::string> p;
  for (int i = 0; i < kProbes; ++i) p.push_back(Key(rng() % uint64_t(n)).substr(0, 8));
  return p;
}

// ---- morq ----

struct Morq {
  // The work area carries the open index from call to call. BtreeWorkSize must be asked with the
  // same three figures that Open passes on, since it sets how many words `wa` gets.
  std::vector<uint16_t> wa;
  Morq() {
    uint16_t words = 0;
    BtreeWorkSize(12, 20, 9, words);
    wa.assign(words, 0);
  }
  bool Open(const std::string& path) {
    BtreeStatus st = 0;
    BtreeOpen(path, 12, 20, 9, wa, st);
    return st == 0;
  }
  ~Morq() {
    BtreeStatus st = 0;
    BtreeClose(wa, st);
  }
};

// Builds the index of n keys when a size is first asked for and afterwards returns the stored
// path. `m` closes the file as the function returns, so a caller that copies it does so after the
// close. The returned reference stays valid because a std::map does not move its entries when
// others are added.
const std::string& MorqFile(int64_t n) {
  static std::map<int64_t, std::string> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  std::string path = Dir() + "/MORQ" + std::to_string(n) + ".NDX";
  Morq m;
  if (!m.Open(path)) std::abort();
  for (int64_t i = 0; i < n; ++i) {
    int32_t rec = int32_t(i + 1);
    BtreeStatus st = 0;
    BtreeInsert(Key(uint64_t(i)), m.wa, rec, st);
  }
  return files[n] = path;
}

// One shared lock is held over the whole loop, so the figure is for the search without locking.
// The nearest counterparts are the SQLite finds inside a transaction and the LMDB finds under a
// single read transaction.
void BM_MorqFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  Morq m;
  if (!m.Open(MorqFile(n))) return state.SkipWithError("open");
  (void)BtreeLock(m.wa, BtreeLockKind::Shared);
  std::vector<std::string> probes = Probes(n);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    std::string key = probes[i++ & (kProbes - 1)];
    int32_t rec = 0;
    // Starts as a failure, so only a call that sets the status to 0 counts as a find.
    BtreeStatus st = 1;
    BtreeFind(8, key, m.wa, rec, st);
    found += st == 0;
  }
  (void)BtreeLock(m.wa, BtreeLockKind::Unlock);
  if (found != size_t(state.iterations())) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}

// Works on a copy, so the stored index keeps its n keys for the other benchmarks. Numbering goes
// on from n because keys 0 to n-1 are already in the index. The fixed iteration count bounds the
// growth: an index of 10000 keys ends at 20000, one of a million grows by one per cent.
void BM_MorqInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string path = Dir() + "/work.ndx";
  fs::copy_file(MorqFile(n), path, fs::copy_options::overwrite_existing);
  Morq m;
  if (!m.Open(path)) return state.SkipWithError("open");
  uint64_t next = uint64_t(n);
  for (auto _ : state) {
    int32_t rec = int32_t(next);
    BtreeStatus st = 0;
    BtreeInsert(Key(next++), m.wa, rec, st);
    if (st != 0) state.SkipWithError("insert");
  }
  state.SetItemsProcessed(state.iterations());
}

// 10^5 distinct keys of the 10^6-key index in random order.
const std::vector<std::string>& DeleteKeys() {
  // Shuffling all the key numbers and taking the first kDeletes means no number is drawn twice, so
  // a delete is not asked for a key number already removed. The fixed seed gives morq and LMDB the
  // same keys in the same order.
  static std::vector<std::string> keys = [] {
    std::vector<uint64_t> order(static_cast<size_t>(kDeleteIndexKeys));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937_64 rng{42};
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::string> k;
    for (int i = 0; i < kDeletes; ++i) k.push_back(Key(order[size_t(i)]));
    return k;
  }();
  return keys;
}

// The copy and the key list are made before the loop and stay out of the timing. Each run starts
// again from the full index, so repetitions do the same work.
void BM_MorqDelete(benchmark::State& state) {
  std::string path = Dir() + "/del.ndx";
  fs::copy_file(MorqFile(kDeleteIndexKeys), path, fs::copy_options::overwrite_existing);
  Morq m;
  if (!m.Open(path)) return state.SkipWithError("open");
  const std::vector<std::string>& keys = DeleteKeys();
  size_t i = 0;
  for (auto _ : state)
    if (BtreeDelete(m.wa, keys[i++]) != kBtreeOk) state.SkipWithError("delete");
  state.SetItemsProcessed(state.iterations());
}

// One upload's update: 425 records and texts appended to the data files,
// 425 keys inserted, under the exclusive lock; with no journal or one of
// either strength.
void BM_MorqUpdate425(benchmark::State& state) {
  const int64_t n = 100000;
  const int mode = int(state.range(0));  // 0 none, 1 killed process, 2 power loss
  std::string path = Dir() + "/upd.ndx", dat = Dir() + "/upd.dat", pth = Dir() + "/upd.pth",
              jnl = Dir() + "/upd.jnl";
  fs::copy_file(MorqFile(n), path, fs::copy_options::overwrite_existing);
  // The data files start empty although the index already holds 100000 keys. Forty iterations add
  // 17000 keys, so the index ends at 117000.
  int datFd = open(dat.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  int pthFd = open(pth.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  Morq m;
  if (!m.Open(path) || datFd < 0 || pthFd < 0) return state.SkipWithError("open");
  uint64_t next = uint64_t(n);
  const std::string record(38, 'r'), text = "D:\\UPLOADS\\SOMEFILE.ZIP";
  for (auto _ : state) {
    (void)BtreeLock(m.wa, BtreeLockKind::Exclusive);
    // The order matters: a leftover journal is dealt with under the exclusive lock, the header is
    // read again after that since recovery may have changed the index file, and only then does the
    // new transaction begin.
    if (mode != 0 && BtreeRecover(jnl, path, {dat, pth}) == RecoveryResult::Failed)
      state.SkipWithError("recover");
    (void)BtreeReloadHeader(m.wa);
    JournalStrength s = mode == 2 ? JournalStrength::PowerLoss : JournalStrength::KilledProcess;
    if (mode != 0 && BtreeBeginTransaction(m.wa, jnl, {dat, pth}, s) != 0) state.SkipWithError("begin");
    for (int i = 0; i < 425; ++i) {
      // pwrite leaves the file position alone, so the end is looked up anew for each append. The
      // record number follows from the offset in records of 38 bytes: offset 0 is record 1, offset
      // 38 is record 2, and the second update starts at 16150 with record 426.
      off_t d = lseek(datFd, 0, SEEK_END), p = lseek(pthFd, 0, SEEK_END);
      if (pwrite(datFd, record.data(), record.size(), d) < 0 ||
          pwrite(pthFd, text.data(), text.size(), p) < 0)
        state.SkipWithError("data");
      int32_t rec = int32_t(d / 38 + 1);
      BtreeStatus st = 0;
      BtreeInsert(Key(next++), m.wa, rec, st);
    }
    // The commit comes before the unlock, so the transaction is closed while the index is still
    // held exclusively.
    if (mode != 0 && BtreeCommitTransaction(m.wa) != 0) state.SkipWithError("commit");
    (void)BtreeLock(m.wa, BtreeLockKind::Unlock);
  }
  close(datFd);
  close(pthFd);
  state.SetItemsProcessed(state.iterations() * 425);
}

// ---- SQLite ----
#ifdef MORQ_HAVE_SQLITE_LIB

struct Sqlite {
  // The statements are prepared once in Open and reused, so parsing SQL is not part of the
  // measured work.
  sqlite3* db = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  bool Open(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // With synchronous off SQLite does not wait for the disk, matching the other libraries' runs
    // without sync. WITHOUT ROWID keeps the rows in the primary key's own tree, so a find searches
    // one tree and not an index followed by a table.
    sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS idx(key TEXT PRIMARY KEY, rec INTEGER) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    return sqlite3_prepare_v2(db, "SELECT key, rec FROM idx WHERE key >= ? ORDER BY key LIMIT 1", -1,
                              &find, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "INSERT INTO idx(key, rec) VALUES(?, ?)", -1, &insert, nullptr) ==
               SQLITE_OK;
  }
  // The query returns the smallest key at or above the prefix, which may lie beyond it, so the
  // prefix is compared afterwards. SQLITE_STATIC makes SQLite use the caller's bytes without
  // copying them; they must last until the step is done. The column text is valid only until the
  // reset, so the comparison comes first.
  bool Find(const std::string& prefix) {
    sqlite3_bind_text(find, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
    bool found = false;
    if (sqlite3_step(find) == SQLITE_ROW) {
      const char* k = reinterpret_cast<const char*>(sqlite3_column_text(find, 0));
      found = k && std::strncmp(k, prefix.data(), prefix.size()) == 0;
      benchmark::DoNotOptimize(sqlite3_column_int(find, 1));
    }
    sqlite3_reset(find);
    return found;
  }
  bool Insert(const std::string& key, int rec) {
    sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, rec);
    bool ok = sqlite3_step(insert) == SQLITE_DONE;
    // A statement must be reset before new values can be bound to it, whether or not the step
    // succeeded.
    sqlite3_reset(insert);
    return ok;
  }
  // Statements go before the connection, because sqlite3_close refuses to close while any are
  // left. Both calls accept null, which covers an Open that failed halfway.
  ~Sqlite() {
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
};

const std::string& SqliteFile(int64_t n) {
  static std::map<int64_t, std::string> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  std::string path = Dir() + "/sqlite" + std::to_string(n) + ".db";
  Sqlite s;
  if (!s.Open(path)) std::abort();
  // A single transaction around the load spares a commit for every key.
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  for (int64_t i = 0; i < n; ++i) s.Insert(Key(uint64_t(i)), int(i + 1));
  sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  return files[n] = path;
}

// Outside a transaction each SELECT takes and gives up the file lock by itself. Inside one, the
// first read takes the lock and it is held until COMMIT, so the difference between the two
// variants is mostly that cost.
void SqliteFind(benchmark::State& state, bool inTransaction) {
  const int64_t n = state.range(0);
  Sqlite s;
  if (!s.Open(SqliteFile(n))) return state.SkipWithError("open");
  std::vector<std::string> probes = Probes(n);
  if (inTransaction) sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  size_t i = 0, found = 0;
  for (auto _ : state) found += s.Find(probes[i++ & (kProbes - 1)]);
  if (inTransaction) sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  if (found != size_t(state.iterations())) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}
void BM_SqliteFindEachStatement(benchmark::State& state) { SqliteFind(state, false); }
void BM_SqliteFindInTransaction(benchmark::State& state) { SqliteFind(state, true); }

void BM_SqliteInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string path = Dir() + "/work.db";
  fs::copy_file(SqliteFile(n), path, fs::copy_options::overwrite_existing);
  Sqlite s;
  if (!s.Open(path)) return state.SkipWithError("open");
  uint64_t next = uint64_t(n);
  for (auto _ : state) {
    if (!s.Insert(Key(next), int(next))) state.SkipWithError("insert");
    // Kept out of the call because C++ does not fix the order in which arguments are evaluated,
    // and the key and record number must come from the same value.
    ++next;
  }
  state.SetItemsProcessed(state.iterations());
}
#endif

// ---- LMDB ----
#ifdef MORQ_HAVE_LMDB_LIB

struct Lmdb {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  bool Open(const std::string& dir) {
    fs::create_directories(dir);
    if (mdb_env_create(&env) != 0) return false;
    // The map size is the upper limit of the database, 4 GiB here, and has to be set before the
    // environment is opened. Writes fail once it is full.
    mdb_env_set_mapsize(env, size_t(4) << 30);
    if (mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0664) != 0) return false;
    MDB_txn* txn;
    if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
    // The handle of the unnamed database is opened inside a transaction and can be used by later
    // ones once that has committed.
    if (mdb_dbi_open(txn, nullptr, 0, &dbi) != 0) return false;
    return mdb_txn_commit(txn) == 0;
  }
  bool Put(MDB_txn* txn, const std::string& key, int32_t rec) {
    // LMDB copies key and value into its page during mdb_put, so pointing at a parameter is
    // enough. MDB_NOOVERWRITE turns a key that is already present into a failure instead of a
    // silent replacement.
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{sizeof rec, &rec};
    return mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE) == 0;
  }
  ~Lmdb() {
    if (env) mdb_env_close(env);
  }
};

const std::string& LmdbDir(int64_t n) {
  static std::map<int64_t, std::string> dirs;
  auto it = dirs.find(n);
  if (it != dirs.end()) return it->second;
  std::string dir = Dir() + "/lmdb" + std::to_string(n);
  Lmdb l;
  if (!l.Open(dir)) std::abort();
  MDB_txn* txn;
  mdb_txn_begin(l.env, nullptr, 0, &txn);
  for (int64_t i = 0; i < n; ++i) l.Put(txn, Key(uint64_t(i)), int32_t(i + 1));
  mdb_txn_commit(txn);
  return dirs[n] = dir;
}

void BM_LmdbFind(benchmark::State& state) {
  const int64_t n = state.range(0);
  Lmdb l;
  if (!l.Open(LmdbDir(n))) return state.SkipWithError("open");
  std::vector<std::string> probes = Probes(n);
  MDB_txn* txn;
  MDB_cursor* cur;
  // One read transaction and one cursor serve all the finds, so neither opening nor snapshot
  // set-up is counted per find.
  mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn);
  mdb_cursor_open(txn, l.dbi, &cur);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::string& p = probes[i++ & (kProbes - 1)];
    MDB_val k{p.size(), const_cast<char*>(p.data())}, v;
    // MDB_SET_RANGE moves to the first key at or above the probe and repoints `k` at the stored
    // key, so `k` is built anew for each find. The length test keeps memcmp within that key.
    if (mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE) == 0 && k.mv_size >= 8 &&
        std::memcmp(k.mv_data, p.data(), 8) == 0) {
      benchmark::DoNotOptimize(*static_cast<int32_t*>(v.mv_data));
      ++found;
    }
  }
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  if (found != size_t(state.iterations())) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}

// Only data.mdb is copied; LMDB makes its own lock file on opening. The old directory is removed
// first so that nothing of an earlier run remains.
void BM_LmdbDelete(benchmark::State& state) {
  std::string dir = Dir() + "/lmdbdel";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(LmdbDir(kDeleteIndexKeys) + "/data.mdb", dir + "/data.mdb");
  Lmdb l;
  if (!l.Open(dir)) return state.SkipWithError("open");
  const std::vector<std::string>& keys = DeleteKeys();
  size_t i = 0;
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(l.env, nullptr, 0, &txn);
    const std::string& key = keys[i++];
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    if (mdb_del(txn, l.dbi, &k, nullptr) != 0) state.SkipWithError("delete");
    if (mdb_txn_commit(txn) != 0) state.SkipWithError("commit");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LmdbInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string dir = Dir() + "/lmdbwork";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(LmdbDir(n) + "/data.mdb", dir + "/data.mdb");
  Lmdb l;
  if (!l.Open(dir)) return state.SkipWithError("open");
  uint64_t next = uint64_t(n);
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(l.env, nullptr, 0, &txn);
    if (!l.Put(txn, Key(next), int32_t(next))) state.SkipWithError("insert");
    ++next;
    if (mdb_txn_commit(txn) != 0) state.SkipWithError("commit");
  }
  state.SetItemsProcessed(state.iterations());
}
#endif

// Every size becomes the range(0) of one run. InsertSizes adds a fixed iteration count, without
// which the library would choose its own and the indexes would grow by differing amounts.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
void InsertSizes(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Iterations(kInsertsPerRun);
}

}  // namespace

BENCHMARK(BM_MorqFind)->Apply(Sizes);
#ifdef MORQ_HAVE_SQLITE_LIB
BENCHMARK(BM_SqliteFindEachStatement)->Apply(Sizes);
BENCHMARK(BM_SqliteFindInTransaction)->Apply(Sizes);
#endif
#ifdef MORQ_HAVE_LMDB_LIB
BENCHMARK(BM_LmdbFind)->Apply(Sizes);
#endif
BENCHMARK(BM_MorqInsert)->Apply(InsertSizes);
#ifdef MORQ_HAVE_SQLITE_LIB
BENCHMARK(BM_SqliteInsert)->Apply(InsertSizes);
#endif
#ifdef MORQ_HAVE_LMDB_LIB
BENCHMARK(BM_LmdbInsert)->Apply(InsertSizes);
#endif
BENCHMARK(BM_MorqDelete)->Iterations(kDeletes)->Unit(benchmark::kMicrosecond);
#ifdef MORQ_HAVE_LMDB_LIB
BENCHMARK(BM_LmdbDelete)->Iterations(kDeletes)->Unit(benchmark::kMicrosecond);
#endif
// The arguments are the journal modes: none, killed process, power loss.
BENCHMARK(BM_MorqUpdate425)->Arg(0)->Arg(1)->Arg(2)->Iterations(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

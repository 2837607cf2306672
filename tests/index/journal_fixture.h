// A board's index directory for the journal tests: MORQ.NDX with its data
// files MORQ.DAT (38-byte records that begin with their key) and MORQ.PTH, an
// update that adds keys the way the driver does (lock, recover, re-read,
// begin, append, insert, commit), snapshots of the three files, and the
// mutating calls of a clean run on the fault seam.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "index/btree_io.h"
#include "index/journal.h"
#include "tests/index/index_fixture.h"

struct BoardFiles {
  std::string ndx, dat, pth;
  bool journal = false;
  bool operator==(const BoardFiles& o) const {
    return ndx == o.ndx && dat == o.dat && pth == o.pth && journal == o.journal;
  }
};

class Board {
 public:
  TempDir dir;
  std::string ndx = dir.path() + "/MORQ.NDX";
  std::string dat = dir.path() + "/MORQ.DAT";
  std::string pth = dir.path() + "/MORQ.PTH";
  std::string jnl = dir.path() + "/MORQ.JNL";
  std::vector<std::string> data() const { return {dat, pth}; }

  // Called after the update has let go of the lock, before its index is
  // closed (another run may take the lock meanwhile).
  std::function<void()> beforeClose;
  // Called with every write the update makes to a data file (for the disk model).
  std::function<void(const std::string& path, uint64_t pos, const std::string& bytes)> onDataWrite;

  BoardFiles Snapshot() const {
    return {dir.Read("MORQ.NDX"), dir.Read("MORQ.DAT"), dir.Read("MORQ.PTH"), dir.Exists("MORQ.JNL")};
  }

  // Adds the keys as one update; false at the first failure (after a rollback).
  bool Update(const std::vector<std::string>& keys,
              JournalStrength strength = JournalStrength::KilledProcess, bool journal = true) {
    IndexHandle ix;
    if (ix.Open(ndx) != 0 || BtreeLock(ix.wa(), BtreeLockKind::Exclusive) != 0) return false;
    RecoveryResult r = BtreeRecover(jnl, ndx, data());
    if (r == RecoveryResult::Failed || r == RecoveryResult::ForeignMovedAside) return false;
    if (BtreeReloadHeader(ix.wa()) != 0) return false;
    if (journal && BtreeBeginTransaction(ix.wa(), jnl, data(), strength) != 0) return false;
    int datFd = open(dat.c_str(), O_RDWR | O_CREAT, 0666);
    int pthFd = open(pth.c_str(), O_RDWR | O_CREAT, 0666);
    bool ok = datFd >= 0 && pthFd >= 0;
    for (size_t i = 0; ok && i < keys.size(); ++i) {
      off_t datEnd = lseek(datFd, 0, SEEK_END), pthEnd = lseek(pthFd, 0, SEEK_END);
      std::string record = keys[i];
      record.resize(38, '.');
      std::string text = "UPLOAD" + std::to_string(i) + ".ZIP";
      if (onDataWrite) onDataWrite(dat, uint64_t(datEnd), record);
      ok = pwrite(datFd, record.data(), record.size(), datEnd) == ssize_t(record.size());
      if (onDataWrite) onDataWrite(pth, uint64_t(pthEnd), text);
      ok = ok && pwrite(pthFd, text.data(), text.size(), pthEnd) == ssize_t(text.size());
      ok = ok && ix.Insert(keys[i], int32_t(datEnd / 38 + 1)) == 0;
    }
    if (datFd >= 0) close(datFd);
    if (pthFd >= 0) close(pthFd);
    if (journal) {
      if (ok) ok = BtreeCommitTransaction(ix.wa()) == 0;
      if (!ok) (void)BtreeRollbackTransaction(ix.wa());
    }
    (void)BtreeLock(ix.wa(), BtreeLockKind::Unlock);
    if (beforeClose) beforeClose();
    return ok;
  }

  // Every key of the index names a record of MORQ.DAT that begins with it.
  bool KeysReachTheirRecords(std::string* why) const {
    IndexHandle ix;
    if (ix.Open(ndx) != 0) return false;
    std::string d = dir.Read("MORQ.DAT");
    bool ok = true;
    BtreeStatus st = 0;
    BtreeForEach(ix.wa(), "", [&](std::string_view key, int32_t rec) {
      size_t at = size_t(rec - 1) * 38;
      if (rec < 1 || at + 38 > d.size() || d.compare(at, 12, key) != 0) {
        ok = false;
        *why = std::string(key) + " -> " + std::to_string(rec);
      }
      return ok;
    }, st);
    return ok && st == 0;
  }
};

inline std::vector<std::string> UpdateKeys(uint32_t from, uint32_t count) {
  std::vector<std::string> keys;
  for (uint32_t i = from; i < from + count; ++i) keys.push_back(TestKey(i));
  return keys;
}

// True for the fault seam's calls that change a file (every kind but reads).
inline bool Mutates(BtreeIoKind k) { return k != BtreeIoKind::Read; }

// The mutating calls of one clean run of `work`: their kinds and places, in
// order.
inline std::vector<BtreeIoEvent> MutatingCalls(const std::function<bool()>& work) {
  std::vector<BtreeIoEvent> calls;
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    if (Mutates(e.kind)) calls.push_back({e.kind, {}, e.position, nullptr, e.length});
    return BtreeFaultAction::Proceed;
  });
  EXPECT_TRUE(work());
  BtreeSetFaultHook(nullptr);
  return calls;
}

// Runs `work` in a child process that ends itself at the k-th mutating call
// (with `action`); true when the child got that far (and was stopped).
inline bool StoppedAt(int k, BtreeFaultAction action, const std::function<bool()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    int seen = 0;
    BtreeSetFaultHook([&](const BtreeIoEvent& e) {
      if (!Mutates(e.kind) || ++seen != k) return BtreeFaultAction::Proceed;
      return e.kind == BtreeIoKind::Write ? action : BtreeFaultAction::Exit;
    });
    _exit(work() ? 0 : 1);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws)) << "child crashed at k " << k;
  EXPECT_NE(WEXITSTATUS(ws), 1) << "update failed without a stop at k " << k;
  return WIFEXITED(ws) && WEXITSTATUS(ws) == kBtreeFaultExitCode;
}

// The power-loss strength against a model of the disk: after a power cut at
// any point of an update, a file keeps what was synced and a random part of
// what was not (each later write lost, kept, or torn), and a directory keeps
// the names made or removed before its last sync and a random part of the
// others. Recovery then always gives the old files or the new ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/index/journal_fixture.h"

namespace {

struct Op {
  BtreeIoKind kind;
  std::string file;  // last component; the directory for SyncDir
  uint64_t position;
  std::string bytes;
};

std::string LastPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

class DiskModel {
 public:
  std::vector<Op> ops;

  // The files after a power cut before ops[cut]; a missing journal is absent from the map.
  std::map<std::string, std::string> AfterCut(const std::map<std::string, std::string>& start,
                                              size_t cut, std::mt19937& rng) const {
    std::map<std::string, std::string> files = start;
    std::map<std::string, size_t> lastSync;
    size_t lastDirSync = 0;
    bool anyDirSync = false;
    for (size_t i = 0; i < cut; ++i) {
      if (ops[i].kind == BtreeIoKind::Sync) lastSync[ops[i].file] = i + 1;
      if (ops[i].kind == BtreeIoKind::SyncDir) lastDirSync = i + 1, anyDirSync = true;
    }
    for (size_t i = 0; i < cut; ++i) {
      const Op& op = ops[i];
      bool synced = lastSync.count(op.file) && i < lastSync.at(op.file);
      bool nameSynced = anyDirSync && i < lastDirSync;
      switch (op.kind) {
        case BtreeIoKind::Create:
          if (nameSynced || rng() % 2) files[op.file];
          break;
        case BtreeIoKind::Remove:
          if (nameSynced || rng() % 2) files.erase(op.file);
          break;
        case BtreeIoKind::Write: {
          auto it = files.find(op.file);
          if (it == files.end()) break;  // written to a name that did not survive
          size_t keep = op.bytes.size();
          if (!synced) {
            int fate = int(rng() % 3);
            if (fate == 0) break;
            if (fate == 1) keep = rng() % (op.bytes.size() + 1);
          }
          std::string& f = it->second;
          if (f.size() < op.position + keep) f.resize(op.position + keep, '\0');
          f.replace(op.position, keep, op.bytes, 0, keep);
          break;
        }
        case BtreeIoKind::Truncate:
          if ((synced || rng() % 2) && files.count(op.file)) files[op.file].resize(op.position);
          break;
        default:
          break;
      }
    }
    return files;
  }
};

TEST(JournalPowerTest, AfterAPowerCutAnywhereRecoveryGivesTheOldOrTheNewFiles) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40), JournalStrength::PowerLoss));
  const BoardFiles before = board.Snapshot();
  const std::vector<std::string> update = UpdateKeys(1000, 60);

  DiskModel disk;
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    if (e.kind != BtreeIoKind::Read) {
      std::string bytes = e.data ? std::string(static_cast<const char*>(e.data), e.length) : "";
      disk.ops.push_back({e.kind, LastPart(e.path), e.position, bytes});
    }
    return BtreeFaultAction::Proceed;
  });
  board.onDataWrite = [&](const std::string& path, uint64_t pos, const std::string& bytes) {
    disk.ops.push_back({BtreeIoKind::Write, LastPart(path), pos, bytes});
  };
  ASSERT_TRUE(board.Update(update, JournalStrength::PowerLoss));
  BtreeSetFaultHook(nullptr);
  board.onDataWrite = nullptr;
  const BoardFiles after = board.Snapshot();
  ASSERT_FALSE(after == before);

  int syncs = 0;
  for (const Op& op : disk.ops) syncs += op.kind == BtreeIoKind::Sync || op.kind == BtreeIoKind::SyncDir;
  EXPECT_LE(syncs, 8);  // a handful per update, not one per key

  const std::map<std::string, std::string> start = {
      {"MORQ.NDX", before.ndx}, {"MORQ.DAT", before.dat}, {"MORQ.PTH", before.pth}};
  size_t removal = 0;
  for (size_t i = 0; i < disk.ops.size(); ++i)
    if (disk.ops[i].kind == BtreeIoKind::Remove) removal = i;
  std::mt19937 rng(2024);
  int oldSeen = 0, newSeen = 0;
  for (size_t cut = 0; cut <= disk.ops.size(); ++cut) {
    for (int trial = 0; trial < 6; ++trial) {
      std::map<std::string, std::string> files = disk.AfterCut(start, cut, rng);
      // Put the cut's files in place; the index keeps its inode.
      board.dir.Write("MORQ.NDX", files["MORQ.NDX"]);
      board.dir.Write("MORQ.DAT", files["MORQ.DAT"]);
      board.dir.Write("MORQ.PTH", files["MORQ.PTH"]);
      if (files.count("MORQ.JNL"))
        board.dir.Write("MORQ.JNL", files["MORQ.JNL"]);
      else
        unlink(board.jnl.c_str());
      RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
      ASSERT_NE(r, RecoveryResult::Failed) << cut;
      BoardFiles now = board.Snapshot();
      bool isOld = now == before, isNew = now == after;
      ASSERT_TRUE(isOld || isNew) << "power cut before call " << cut << " of " << disk.ops.size();
      if (cut <= removal) {
        ASSERT_TRUE(isOld) << "power cut before call " << cut;
      }
      if (cut == disk.ops.size()) {
        ASSERT_TRUE(isNew);
      }
      oldSeen += isOld;
      newSeen += isNew;
    }
  }
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}

}  // namespace

// See decode_budget.h.
#include "members/decode/decode_budget.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>

namespace {

// One flag for the whole process, seen by every budget. Its type allows a signal handler to set
// it.
volatile sig_atomic_t gStop = 0;

// The monotonic clock keeps a change of the system time from moving the deadline.
int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string Mib(uint64_t bytes) {
  if (bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

DecodeBudget::DecodeBudget(const DecodeLimits& limits)
    : limits_(limits), deadlineNs_(NowNs() + int64_t(limits.Seconds) * 1000000000) {}

// Declared and Cap are kept apart so that Take can tell a member that outgrows its stated size
// from one that meets the archive limit.
DecodeItem DecodeBudget::Begin(uint64_t declared) const {
  DecodeItem item;
  item.Declared = declared;
  item.Cap = std::min(declared, limits_.ArchiveBytes);
  return item;
}

// Must be asked before the bytes are counted as produced: a refusal leaves both totals unchanged,
// and only a grant adds `n` to them.
DecodeBound DecodeBudget::Take(DecodeItem& item, uint64_t n) {
  if (gStop) return DecodeBound::Stopped;
  // Compares with the room left instead of adding, so a huge `n` cannot overflow. With 100
  // declared and 90 produced, 11 more is refused and 10 passes.
  if (n > item.Declared - std::min(item.Produced, item.Declared)) return DecodeBound::DeclaredSize;
  if (n > item.Cap - std::min(item.Produced, item.Cap)) return DecodeBound::ArchiveBytes;
  if (n > limits_.RunBytes - std::min(runProduced_, limits_.RunBytes)) return DecodeBound::RunBytes;
  item.Produced += n;
  runProduced_ += n;
  return DecodeBound::None;
}

DecodeBound DecodeBudget::CheckTime() const {
  if (gStop) return DecodeBound::Stopped;
  return NowNs() >= deadlineNs_ ? DecodeBound::Seconds : DecodeBound::None;
}

// Rounds down, so the last part of a second gives 0 while CheckTime still returns None.
uint32_t DecodeBudget::SecondsLeft() const {
  const int64_t left = deadlineNs_ - NowNs();
  return left <= 0 ? 0 : uint32_t(left / 1000000000);
}

uint64_t DecodeBudget::DiskBytesLeft(int fd) const {
  struct statvfs fs {};
  // When the file system cannot be queried, the disk bound does not apply.
  if (fstatvfs(fd, &fs) != 0) return UINT64_MAX;
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const uint64_t avail = uint64_t(fs.f_bavail) * unit;
  return avail < limits_.DiskMarginBytes ? 0 : avail - limits_.DiskMarginBytes;
}

DecodeBound DecodeBudget::CheckDisk(int fd, uint64_t n) const {
  return n > DiskBytesLeft(fd) ? DecodeBound::DiskMargin : DecodeBound::None;
}

// Judges one request by itself; no sum of earlier requests is kept.
DecodeBound DecodeBudget::CheckMemory(uint64_t n) const {
  return n > limits_.MemoryBytes ? DecodeBound::Memory : DecodeBound::None;
}

std::string DecodeBudget::BoundText(DecodeBound b) const {
  switch (b) {
    case DecodeBound::None: return "within bounds";
    case DecodeBound::DeclaredSize: return "more data than its stated size, damaged";
    case DecodeBound::ArchiveBytes: return "stopped at the " + Mib(limits_.ArchiveBytes) + " limit per archive";
    case DecodeBound::RunBytes: return "stopped at the " + Mib(limits_.RunBytes) + " limit per run";
    case DecodeBound::DiskMargin: return "stopped: less than " + Mib(limits_.DiskMarginBytes) + " would stay free on disk";
    case DecodeBound::Seconds: return "stopped at the " + std::to_string(limits_.Seconds) + " second limit";
    case DecodeBound::Memory: return "would need more than " + Mib(limits_.MemoryBytes) + " of memory";
    case DecodeBound::Stopped: return "stopped: the run was interrupted";
  }
  return "stopped";
}

void DecodeBudget::RequestStop() { gStop = 1; }
bool DecodeBudget::StopRequested() { return gStop != 0; }

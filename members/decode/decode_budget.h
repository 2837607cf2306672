// One run's account of decoded bytes, kept against the DecodeLimits: every
// decoder of the run (nested archives, members decoded for their CRC-32,
// verification) counts what it produces here and stops at the first bound
// that is hit. Bytes of one item are at most its declared size (more is
// damage) and at most ArchiveBytes; bytes of the run at most RunBytes; all
// decoding ends at the run's deadline; output written to disk leaves
// DiskMarginBytes free. The caller logs BoundText and goes on without the item.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "members/decode/decode_limits.h"

enum class DecodeBound {
  None,          // go on
  DeclaredSize,  // the item produced more than its declared size: damaged
  ArchiveBytes,  // the item reached the per-item cap
  RunBytes,      // the run reached its cap
  DiskMargin,    // writing would leave less than the margin free
  Seconds,       // the run's decoding time is up
  Memory,        // a decoder would need more memory than allowed
  Stopped,       // the run was asked to stop (a signal)
};

// One archive or member being decoded: what it may produce and has produced.
struct DecodeItem {
  uint64_t Declared = UINT64_MAX;  // its declared unpacked size
  uint64_t Cap = UINT64_MAX;       // min(Declared, ArchiveBytes)
  uint64_t Produced = 0;
};

class DecodeBudget {
 public:
  // Starts the run's decoding clock now.
  explicit DecodeBudget(const DecodeLimits& limits = DecodeLimits());

  const DecodeLimits& Limits() const { return limits_; }
  uint64_t RunProduced() const { return runProduced_; }

  // A new item of the given declared unpacked size.
  DecodeItem Begin(uint64_t declared) const;
  // Counts `n` more bytes of `item`; None when they are within every bound.
  // Bytes past a bound are not counted.
  [[nodiscard]] DecodeBound Take(DecodeItem& item, uint64_t n);
  // The deadline (and a stop request); None while time is left.
  [[nodiscard]] DecodeBound CheckTime() const;
  // Whole seconds left before the deadline (0 when it has passed).
  uint32_t SecondsLeft() const;
  // Bytes the run may still produce.
  uint64_t RunBytesLeft() const { return limits_.RunBytes - std::min(runProduced_, limits_.RunBytes); }
  // Free bytes beyond the margin on the file system of `fd` (UINT64_MAX when
  // unknown).
  uint64_t DiskBytesLeft(int fd) const;
  // Whether `n` more bytes may be written to the file system that holds the
  // open descriptor `fd` (DiskMargin when it would leave less than the
  // margin free; None when the free space cannot be learnt).
  [[nodiscard]] DecodeBound CheckDisk(int fd, uint64_t n) const;
  // Whether a decoder may hold `n` bytes of working memory.
  [[nodiscard]] DecodeBound CheckMemory(uint64_t n) const;

  // The tail of the log line for a bound: "... - " + BoundText(b).
  std::string BoundText(DecodeBound b) const;

  // Set from a signal handler: every check answers Stopped from then on.
  static void RequestStop();
  static bool StopRequested();

 private:
  DecodeLimits limits_;
  uint64_t runProduced_ = 0;
  int64_t deadlineNs_ = 0;  // CLOCK_MONOTONIC
};

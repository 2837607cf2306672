// Runs one decoding job in a child process so that a decoder whose memory
// the program cannot bound from outside (liblzma's dictionaries inside
// libarchive ask for what the archive declares) meets a hard limit: the child
// has an address-space limit, dies with the program, and is killed at the
// run's decoding deadline. The job writes its results to a pipe; the parent
// gets every byte written before the child ended (or hands each piece to a
// taker as it comes, holding none), and how it ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "members/decode/decode_budget.h"

struct ChildOutcome {
  bool Started = false;    // false: fork or pipe failed (nothing ran)
  bool Completed = false;  // the job returned and the child exited 0
  bool TimedOut = false;   // killed at the deadline (or on a stop request)
  bool MemoryOut = false;  // ended by an allocation failure under the limit
  int Signal = 0;          // the signal that ended the child, else 0
  uint64_t PeakRssKiB = 0; // the child's peak resident set
  bool Refused = false;    // killed because the taker wanted no more
  std::string Output;      // every byte the job wrote (without a taker)
};

// Takes the next piece of the child's output; false: kill the child now.
using ChildTaker = std::function<bool(std::string_view piece)>;

// Calls job(fd) in a child whose address space may grow by at most
// `memoryBytes` beyond what it starts with (no limit under the sanitizers,
// whose shadow memory needs the address space). The job writes its results
// to fd. The parent waits until the child ends or budget.CheckTime() says
// stop, then kills it. With a taker, the output goes to it piece by piece
// and Output stays empty; a taker that answers false ends the child.
ChildOutcome RunDecodeChild(const std::function<void(int fd)>& job, uint64_t memoryBytes,
                            const DecodeBudget& budget, const ChildTaker& take = {});

// Writes all of `bytes` to fd (for jobs); false when the pipe is gone.
bool WriteAllToFd(int fd, const std::string& bytes);

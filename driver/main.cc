// The tester's entry point: the whole run is RunTester (run.h).
#include <malloc.h>

#include <cstdio>
#include <new>

#include "driver/command_line.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // A run lives a few milliseconds: memory it frees is kept for its next
  // allocations instead of being handed back and faulted in again, and
  // blocks of a few hundred KiB (a level of index nodes, an upload's
  // central directory) come from the heap instead of a map of their own.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  try {
    return RunTester(CommandTailFromArgs(argc, argv));
  } catch (const std::bad_alloc&) {
    // Memory ran out (every decode is bounded, so this is the machine's
    // limit): a file-failure code the board holds, never a crash. An index
    // update that was under way left its journal, which the next run undoes.
    (void)std::fputs("morq: out of memory\n", stderr);
    return 4;
  }
}

// The caller's name from any PCBOARD.SYS.
#include "driver/reports.h"
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  WriteFuzzFile("PCBOARD.SYS", data, size);
  RunState s;
  s.ShareLoaded = true;
  std::string name = CallerName(s);
  // A name over 25 characters aborts, which libFuzzer reports as a crash together with the input.
  if (name.size() > 25) abort();
  return 0;
}

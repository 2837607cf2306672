// Re-read mode on any test output: the fields become the member table,
// which is looked up, logged and reported.
#include "driver/recheck.h"
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  WriteFuzzFile("MORQ-TST.OUT", data, size);
  auto s = OpenFuzzBoard();
  s->UploadName = "MORQ-TST.OUT";
  s->LogFile = "MORQ.LOG";
  if (s->Log.Open("MORQ.LOG", OpenMode::Output, Access::ReadWrite, Sharing::Shared) !=
      FileError::None)
    abort();
  ReReadTestOutput(*s);
  if (s->Table.LastMember > MemberLimit) abort();
  CloseFuzzBoard(*s);
  return 0;
}

// Check mode on any listing: the member lines are cut out by column, looked
// up in both indexes and reported in PCBFAIL.TXT.
#include "driver/recheck.h"
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  WriteFuzzFile("MORQTEST.CHK", data, size);
  auto s = OpenFuzzBoard();
  s->UploadName = "MORQTEST.CHK";
  CheckListing(*s);
  if (s->Table.LastMember > MemberLimit) abort();
  CloseFuzzBoard(*s);
  return 0;
}

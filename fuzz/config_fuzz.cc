// The configuration reader on any MORQ.CFG, then the allowed-duplicates
// list and the MORQ.INI reader on the same bytes.
#include "driver/config.h"
#include "driver/settings.h"
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  WriteFuzzFile("MORQ.CFG", data, size);
  RunState s;
  s.ConfigPath = "MORQ.CFG";
  s.ShareLoaded = true;
  (void)ReadConfig(s);
  DosFile adn;
  if (adn.Open("MORQ.CFG", OpenMode::Input, Access::Read, Sharing::Shared) == FileError::None) {
    LoadAllowedDups(s, adn);
    if (s.AllowedDups.size() > 256) abort();
  }
  Settings ini;
  ParseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size), "MORQ.INI", ini);
  return 0;
}

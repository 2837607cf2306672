// A board in a private directory for the driver's fuzz targets: the process
// works in it, its index directory is opened once per input, and the input
// bytes become the file under test. Nothing leaves the directory, no other
// program is run, no input ends the process, and the directory goes with
// the process.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/index_calls.h"
#include "driver/run_state.h"

// The board's directory, made at the first call and removed with all it
// holds when the process exits (a crash leaves it, with the input's files).
inline const std::string& FuzzBoardDir() {
  static char made[] = "/tmp/morq-fuzz-XXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(made) || chdir(made) != 0) abort();
    mkdir("INDEX", 0755);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::string(made);
  }();
  return dir;
}

inline void WriteFuzzFile(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// A run state with both indexes of the board open, in test mode, so that
// lookups run and nothing is added.
inline std::unique_ptr<RunState> OpenFuzzBoard() {
  auto s = std::make_unique<RunState>();
  s->IndexDir = FuzzBoardDir() + "/INDEX";
  s->ShareLoaded = true;
  s->Mode = RunMode::Test;
  s->MaxDupPercent = 50;
  if (!OpenIndexFiles(*s)) abort();
  return s;
}

inline void CloseFuzzBoard(RunState& s) {
  CloseIndexes(s);
  for (DosFile* f : {&s.Dat, &s.Pth, &s.Log, &s.TestOut})
    if (f->IsOpen()) f->Close();
}

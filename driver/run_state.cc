// See run_state.h.
#include "driver/run_state.h"

// Keeps a run's first file failure as text and exit code, and builds paths to index files.
void NoteFileFailure(RunState& s, FileError e, const std::string& name) {
  if (e == FileError::None || s.Failed()) return;
  s.FileFailure = std::string(FileErrorText(e)) + ": " + name;
  s.ExitCode = kExitFileFailure;
}

std::string IndexPath(const RunState& s, const char* fileName) {
  return s.IndexDir + "\\" + fileName;
}

// See log.h.
#include "driver/log.h"

#include <cstdio>

void LogLine(RunState& s, std::string_view line) {
  if (!s.Log.IsOpen()) {
    if (s.LogFallback) s.LogFallback->LogLine(line);
    return;
  }
  NoteFileFailure(s, s.Log.WriteLine(line), s.LogFile);
}

void ConsoleLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void RunLogSink::LogLine(std::string_view line) { ::LogLine(s_, line); }

// See log.h.
#include "driver/log.h"

#include <cstdio>

#include "members/member_text.h"

void LogLine(RunState& s, std::string_view line) {
  const std::string text = PrintableText(line);
  if (!s.Log.IsOpen()) {
    if (s.LogFallback) s.LogFallback->LogLine(text);
    return;
  }
  NoteFileFailure(s, s.Log.WriteLine(text), s.LogFile);
}

void ConsoleLine(std::string_view line) {
  const std::string text = PrintableText(line);
  // A failed write leaves the stream's error set; FlushConsole reports it at
  // the end of the run (a file failure), so no single call is checked here.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fputc('\n', stdout);
}

void RunLogSink::LogLine(std::string_view line) { ::LogLine(s_, line); }

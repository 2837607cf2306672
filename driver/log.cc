// See log.h.
#include "driver/log.h"

#include <cstdio>

#include "members/base/member_text.h"

void LogLine(RunState& s, std::string_view line) {
  std::string copy;
  if (HasControlByte(line)) copy = PrintableText(line);
  const std::string_view text = copy.empty() ? line : std::string_view(copy);
  if (!s.Log.IsOpen()) {
    if (s.LogFallback) s.LogFallback->LogLine(text);
    return;
  }
  NoteFileFailure(s, s.Log.WriteLine(text), s.LogFile);
}

namespace {
std::FILE* g_console = nullptr;  // null: standard output
}  // namespace

void SetConsoleStream(std::FILE* stream) { g_console = stream; }

void ConsoleLine(std::string_view line) {
  std::string copy;
  if (HasControlByte(line)) copy = PrintableText(line);
  const std::string_view text = copy.empty() ? line : std::string_view(copy);
  // A failed write leaves the stream's error set; FlushConsole reports it at
  // the end of the run (a file failure), so no single call is checked here.
  std::FILE* out = g_console ? g_console : stdout;
  (void)std::fwrite(text.data(), 1, text.size(), out);
  (void)std::fputc('\n', out);
}

void RunLogSink::LogLine(std::string_view line) { ::LogLine(s_, line); }

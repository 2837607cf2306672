// The run's log (LogFile, appended) and the console. Log lines end in CR LF;
// console lines in the host's newline. Both pass every line through
// PrintableText, so no control byte of a member name reaches either. A failed
// log write is an unexpected file failure that ends the run. The console is
// standard output unless a front end whose standard output belongs to its
// host moves it.
#pragma once

#include <cstdio>
#include <string_view>

#include "driver/run_state.h"
#include "members/base/log_sink.h"

void LogLine(RunState& s, std::string_view line);
void ConsoleLine(std::string_view line);

// Where console lines go from now on (standard output until this is called).
void SetConsoleStream(std::FILE* stream);

// Hands the collectors the run's log.
class RunLogSink : public LogSink {
 public:
  explicit RunLogSink(RunState& s) : s_(s) {}
  void LogLine(std::string_view line) override;

 private:
  RunState& s_;
};

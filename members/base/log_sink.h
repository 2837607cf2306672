// Where the collectors send their log lines. The driver hands them its log;
// tests hand them a vector. A line is given without its line end.
#pragma once

#include <string_view>

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void LogLine(std::string_view line) = 0;
};

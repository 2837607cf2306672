// Progress of a long command: on a terminal, one line on standard error
// rewritten in place at most ten times a second (count, rate, current file);
// elsewhere nothing, so that logs and pipes get only the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  Progress();
  // Called for every file; redraws when due.
  void Step(uint64_t files, const std::string& current);
  // Clears the line before a message or the summary.
  void Clear();
  double Seconds() const;

 private:
  bool tty_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

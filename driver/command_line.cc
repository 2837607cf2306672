// See command_line.h.
#include "driver/command_line.h"

#include "dos/ascii_case.h"
#include "driver/line_rules.h"

std::string CommandTailFromArgs(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void SplitCommandLine(RunState& s, std::string_view tail) {
  size_t start = 0;
  while (start < tail.size() && tail[start] == ' ') ++start;
  std::string text = UpperAscii(tail.substr(start));
  // The added blank ends the last word too, so the find below always succeeds; an empty tail gives
  // one empty word.
  text += ' ';
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size() && count < kCommandWords) {
    size_t blank = text.find(' ', pos);
    s.CommandWords[count++] = std::string(TrimRight(std::string_view(text).substr(pos, blank - pos)));
    pos = blank + 1;
  }
  s.UploadName = s.CommandWords[0];
  const std::string& mode = s.CommandWords[1];
  s.Mode = mode == "UPLOAD" ? RunMode::Upload : mode == "ZTEST" ? RunMode::Test : RunMode::None;
  s.ReReadRun = s.UploadName == "MORQ-TST.OUT";
}

bool IsCheckRun(const RunState& s) {
  const std::string& u = s.UploadName;
  // The size test comes first because the unsigned subtraction would wrap on a shorter name; a
  // path before the 12 characters is accepted.
  return u.size() >= 12 && u.compare(u.size() - 12, 12, "MORQTEST.CHK") == 0;
}

// Call after SplitCommandLine, which fills the words, and after ReadConfig, which would overwrite
// the value: "X.ZIP UPLOAD OMP 50" sets 50.
void ApplyPercentOverride(RunState& s) {
  if (s.CommandWords[2] == "OMP") s.MaxDupPercent = LeadingNumber(s.CommandWords[3]);
}

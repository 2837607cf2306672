// Upper case as DOS makes it: the letters a to z become A to Z, every other
// byte stays, whatever the locale. Names are matched case-insensitively, and
// the command line, the configuration's words and the CRC texts read, through
// these two functions only.
#pragma once

#include <string>
#include <string_view>

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string UpperAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = UpperAscii(c);
  return s;
}

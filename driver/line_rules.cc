// See line_rules.h.
#include "driver/line_rules.h"

#include <cmath>
#include <cstdlib>

std::string NumberText(int64_t n) {
  std::string s = n < 0 ? "-" : " ";
  // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
  // signed type.
  uint64_t mag = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  s += std::to_string(mag);
  s += ' ';
  return s;
}

void Zone(std::string& line) {
  // A line already at a multiple of 14 gets 14 blanks, not none; one of 20 characters gets 8.
  size_t blanks = 14 - (line.size() % 14);
  line.append(blanks, ' ');
}

double RoundHalfEven(double v) {
  double r = std::round(v);  // halves away from zero
  // For 2.5, round(1.25) is 1, giving 2; for 3.5, round(1.75) is 2, giving 4.
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
  return r;
}

int16_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string num;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) num += text[i++];
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') num += text[i++], ++digits;
  if (i < text.size() && text[i] == '.') {
    num += text[i++];
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') num += text[i++], ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t j = i + 1;
    // A D exponent is rewritten as e, the form strtod reads; without digits after it, the exponent
    // is dropped and "5E" reads as 5.
    std::string exp = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp += text[j++];
    size_t expDigits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') exp += text[j++], ++expDigits;
    if (expDigits > 0) num += exp;
  }
  double v = std::strtod(num.c_str(), nullptr);
  if (std::isnan(v)) return 0;
  v = RoundHalfEven(v);
  // Clamped while still a double, since converting an out-of-range value to int16_t is undefined;
  // an overflowing exponent, read as infinity, ends here too.
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return int16_t(v);
}

std::string_view TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

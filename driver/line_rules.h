// The line rules of every text the driver writes: numbers with a sign position
// before and one blank after their digits, print zones of 14 columns, and the
// number reading of the configuration and the command line (the number at the
// start of a text, rounded half to even, clamped to 16 bits). Used by
// morq-index too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// " 3 " for 3, "-3 " for -3.
std::string NumberText(int64_t n);

// Continues `line` at the next print zone: 14 - (column mod 14) blanks.
void Zone(std::string& line);

// The number at the start of `text` (leading blanks, a sign, digits, a
// decimal point, an exponent), rounded to the nearest whole number with an
// exact half to the even neighbour, clamped to -32768..32767; 0 when the text
// does not begin with a number.
int16_t LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, an exact half to the even neighbour.
double RoundHalfEven(double v);

// The text without its trailing blanks.
std::string_view TrimRight(std::string_view text);

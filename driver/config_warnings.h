// Warnings for MORQ.CFG values that the tester does not read as they are
// written: a percentage that is not a number ("fifty" reads as 0), a flag
// other than Y or N (only "Y" turns it on), blanks after a directory or file
// name (they are part of the name), an empty index directory or log file, an
// index directory too long for the index file names in it, a short file. Each warning names the file, the line and the value; the
// values themselves are still read as before. Used by the tester and by
// morq-index config.
#pragma once

#include <array>
#include <string>
#include <vector>

// The eight lines as read (missing ones empty), how many there were, and the
// file's name for the messages.
std::vector<std::string> ConfigValueWarnings(const std::array<std::string, 8>& lines,
                                             int linesRead, const std::string& fileName);

// True when the text is one decimal number as the percentage is read
// (blanks, sign, digits with an optional point, an exponent), with nothing
// but blanks after it.
[[nodiscard]] bool ReadsAsWholeNumber(const std::string& text);

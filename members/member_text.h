// The texts the collectors write into the member table: the 8-digit CRC
// text, the six-digit date text, and a stored name without its directory
// part. Shared by the ZIP listing, the self-extracting scan, the single-file
// collector and the nested-ZIP pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Upper-case hexadecimal, zero-padded to 8 digits ("0000ABCD").
std::string CrcText(uint32_t crc);

// Decimal, with a "0" in front of a single digit.
std::string TwoDigits(int value);

// The text after the last "/" of the name (the whole name when it holds
// none). `hadPath` tells whether a "/" was found.
std::string_view NameAfterPath(std::string_view name, bool& hadPath);

// The log line that limits a listing: prefix + "More than " + " 425 " + what
// + upload + tail. The number is written as the log writes numbers: a sign
// position before it and a blank after it.
std::string MoreThanLine(std::string_view prefix, std::string_view what,
                         std::string_view uploadName, std::string_view tail);

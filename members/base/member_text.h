// The texts the collectors write into the member table: the 8-digit CRC
// text, the six-digit date text, and a stored name without its directory
// part (and whether it names a nested ZIP); and PrintableText, the one way text that came from an upload or an
// index file reaches the console, the log and the files of the run. Shared
// by the collectors (and every archive reader) and the driver.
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

// True when the name's last four characters are ".ZIP" (exactly): the row
// of a nested ZIP, which the nested pass opens and the index update and the
// deletion list pass over.
bool EndsInZip(std::string_view name);

// The log line that limits a listing: prefix + "More than " + " 425 " + what
// + upload + tail. The number is written as the log writes numbers: a sign
// position before it and a blank after it.
std::string MoreThanLine(std::string_view prefix, std::string_view what,
                         std::string_view uploadName, std::string_view tail);

// The stand-in for a control byte: a DOS wildcard that matches any one
// character, so a deletion list naming the member still names that member.
inline constexpr char kControlStandIn = '?';

// The text with each control byte (00-1F, 7F) replaced by kControlStandIn,
// one byte for one, so that one member stays one line and keeps its columns
// and a name without control bytes comes back unchanged. Every line the run
// writes (console, log, PCBFAIL.TXT, MORQ-DEL.LST, MORQ-TST.OUT) and the name
// field of MORQ.DAT pass through here.
std::string PrintableText(std::string_view text);
// PrintableText in place; and whether a text holds a control byte at all
// (a line without one is written as it is, without a copy).
void MakePrintable(std::string& text);
bool HasControlByte(std::string_view text);

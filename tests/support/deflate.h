// Deflated ZIP members for fixtures: raw deflate (as ZIP method 8 stores it)
// of a text, and a ZipMember that holds it with the CRC-32 and unpacked size
// of the plain text. Large runs of zeros deflate to a few bytes per KiB, so a
// "bomb" of any size is cheap to build.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/zip_writer.h"

std::string RawDeflate(std::string_view plain, int level = 6);
ZipMember DeflatedMember(std::string name, std::string_view plain);
// `zeros` zero bytes, deflated, as one member (built piece by piece, so that
// no buffer of that size is made).
ZipMember ZeroBombMember(std::string name, uint64_t zeros);

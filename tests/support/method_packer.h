// ZIP members packed with the methods besides deflate that the tester
// decodes in-process (bzip2, LZMA, Zstandard, XZ), made with the same
// libraries' encoders, for the decoder's tests and the end-to-end runs.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/zip_writer.h"

// `plain` packed as a ZIP member of `method` (12, 14, 93, 95): LZMA with
// ZIP's 4-byte header and an end marker (flag 0x0002), `dictionary` its
// dictionary size (XZ and LZMA; 0: the preset's).
ZipMember MethodMember(const std::string& name, const std::string& plain, uint16_t method,
                       uint32_t dictionary = 0);

// Forging a CRC-32: four bytes appended to any data give it any CRC-32 (the
// reflected CRC of ZIP and the index). Tests and benchmarks use it to make
// files of different sizes that collide with a given CRC, as unrelated
// files on a large board do by chance.
#pragma once

#include <cstdint>
#include <string>

// `data` with four bytes appended so that its CRC-32 is `target`.
std::string ForgeCrc32(const std::string& data, uint32_t target);

// CRC-16/ARC (reflected polynomial A001, initial value 0, no final xor): the
// check value ARC, PAK and LZH headers store for a member's unpacked data.
// Chained like Crc32: start with 0 and pass the previous result. The check
// value of "123456789" is BB3D.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t Crc16Arc(uint16_t crc, const void* data, size_t len);

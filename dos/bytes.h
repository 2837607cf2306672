// Little-endian byte helpers for every on-disk number: fields are read and
// written byte by byte, never by casting a struct onto a buffer. The caller
// guarantees that the bytes are there (check lengths first).
#pragma once

#include <cstdint>
#include <string>

inline uint16_t Get16Le(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32Le(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64Le(const unsigned char* p) {
  return uint64_t(Get32Le(p)) | (uint64_t(Get32Le(p + 4)) << 32);
}
inline void Put16Le(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32Le(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Put64Le(unsigned char* p, uint64_t v) {
  Put32Le(p, uint32_t(v));
  Put32Le(p + 4, uint32_t(v >> 32));
}
// Appends the number to `out`, least significant byte first (for building
// headers and test archives byte by byte).
inline void Append16Le(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
inline void Append32Le(std::string& out, uint32_t v) {
  Append16Le(out, uint16_t(v));
  Append16Le(out, uint16_t(v >> 16));
}
inline void Append64Le(std::string& out, uint64_t v) {
  Append32Le(out, uint32_t(v));
  Append32Le(out, uint32_t(v >> 32));
}

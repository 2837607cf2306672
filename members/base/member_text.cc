// See member_text.h.
#include "members/base/member_text.h"

#include "dos/services.h"
#include "members/base/member_table.h"

std::string CrcText(uint32_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) s[size_t(i)] = kHex[crc & 0xF];
  return s;
}

namespace {
bool IsControl(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}
}  // namespace

// Both loops are written without an early exit, so that the compiler
// takes many bytes a step: every line of a run passes through here.
bool HasControlByte(std::string_view text) {
  size_t controls = 0;
  for (char c : text) controls += IsControl(c) ? 1 : 0;
  return controls != 0;
}

void MakePrintable(std::string& text) {
  for (char& c : text) c = IsControl(c) ? kControlStandIn : c;
}

std::string PrintableText(std::string_view text) {
  std::string out(text);
  MakePrintable(out);
  return out;
}

std::string TwoDigits(int value) {
  std::string s = std::to_string(value);
  return s.size() == 1 ? "0" + s : s;
}

std::string_view NameAfterPath(std::string_view name, bool& hadPath) {
  // LastCharPos counts in 16 bits; a longer name is searched here directly.
  size_t pos = name.size() <= 32767 ? size_t(LastCharPos(1, '/', name))
                                    : name.rfind('/') + 1;  // npos + 1 == 0
  hadPath = pos != 0;
  return name.substr(pos);
}

bool EndsInZip(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".ZIP";
}

std::string MoreThanLine(std::string_view prefix, std::string_view what,
                         std::string_view uploadName, std::string_view tail) {
  std::string line(prefix);
  line += "More than  ";
  line += std::to_string(MemberLimit);
  line += " ";
  line += what;
  line += uploadName;
  line += tail;
  return line;
}

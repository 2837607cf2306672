// See arc_mask.h.
#include "members/zip/arc_mask.h"

#include "dos/ascii_case.h"

namespace {

// Fills positions [from, to) from `part`: its characters (stopping at the end
// of the part), then a NUL and blanks when it is short. With `wild` a "*"
// fills the rest of the part with "*". Returns true when a "*" was met.
bool FillPart(ArcNameForm& f, size_t from, size_t to, std::string_view part, bool wild) {
  size_t pos = from;
  for (char c : part) {
    if (pos == to) return false;
    if (wild && c == '*') {
      while (pos < to) f[pos++] = '*';
      return true;
    }
    f[pos++] = c;
  }
  if (pos < to) {
    f[pos++] = '\0';
    while (pos < to) f[pos++] = ' ';
  }
  return false;
}

ArcNameForm FormOf(std::string_view text, bool wild) {
  ArcNameForm f;
  size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  FillPart(f, 0, 8, base, wild);  // characters past the 8th are passed over
  f[8] = '.';
  FillPart(f, 9, 12, ext, wild);
  return f;
}

}  // namespace

ArcNameForm ArcNameFormOf(std::string_view name) { return FormOf(name, false); }

ArcNameForm ArcMaskFormOf(std::string_view mask) {
  return FormOf(mask.substr(0, 12), true);
}

bool ArcFormsMatch(const ArcNameForm& mask, const ArcNameForm& name) {
  for (size_t i = 0; i < mask.size(); ++i) {
    char m = mask[i], n = name[i];
    if (m == '*') continue;
    if (UpperAscii(m) == UpperAscii(n)) continue;
    if (m == '?' && n != '\0') continue;
    return false;
  }
  return true;
}

bool ArcMaskMatchesAll(const ArcNameForm& mask) {
  for (size_t i = 0; i < mask.size(); ++i)
    if (i != 8 && mask[i] != '*') return false;
  return mask[8] == '.';
}

// The archive reader's name matching: a name and a mask are each turned into
// a 12-position form (8 name positions, ".", 3 extension positions, a NUL
// after a short part and blanks after it) and compared position by position.
// A "*" in the mask fills the rest of its part; "?" matches any character but
// the NUL that ends a short part; letters a-z match either case.
#pragma once

#include <array>
#include <string_view>

using ArcNameForm = std::array<char, 12>;

// The form of a member name (no wildcard meaning).
ArcNameForm ArcNameFormOf(std::string_view name);
// The form of a mask (at most its first 12 characters are taken).
ArcNameForm ArcMaskFormOf(std::string_view mask);
// True when the name form matches the mask form.
[[nodiscard]] bool ArcFormsMatch(const ArcNameForm& mask, const ArcNameForm& name);
// True when every name matches the mask form ("*.*" and its equivalents).
[[nodiscard]] bool ArcMaskMatchesAll(const ArcNameForm& mask);

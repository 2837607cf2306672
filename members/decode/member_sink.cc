// See member_sink.h.
#include "members/decode/member_sink.h"

// An empty archive path gives the bare name without a separator.
std::string MemberTap::PathOf(std::string_view name) const {
  std::string path = archive_;
  if (!path.empty()) path += " -> ";
  path += name;
  return path;
}

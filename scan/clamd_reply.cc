// See clamd_reply.h.
#include "scan/clamd_reply.h"

namespace {

constexpr std::string_view kStreamPrefix = "stream: ";
// The leading space is part of the match, so cutting the suffix leaves the bare signature name.
constexpr std::string_view kFound = " FOUND";
constexpr std::string_view kError = " ERROR";
constexpr std::string_view kSizeLimit = "INSTREAM size limit exceeded";

}  // namespace

std::string ReplyText(std::string_view reply) {
  std::string out(reply.substr(0, 200));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

ClamdResult ParseStreamReply(std::string_view reply) {
  if (!reply.empty() && reply.back() == '\0') reply.remove_suffix(1);
  if (!reply.empty() && reply.back() == '\n') reply.remove_suffix(1);
  // Status starts as ErrorReply, so a path below that sets only Detail reports an error.
  ClamdResult r;
  if (reply.size() > kMaxClamdReply || reply.find('\0') != std::string_view::npos) {
    r.Detail = "a reply that does not read: \"" + ReplyText(reply) + "\"";
    return r;
  }
  // Tested before the general ERROR ending, because the size limit reply ends that way too and
  // would lose its own status.
  if (reply.starts_with(kSizeLimit)) {
    r.Status = ClamdStatus::SizeLimit;
    r.Detail = ReplyText(reply);
    return r;
  }
  if (reply.ends_with(kError)) {
    r.Detail = ReplyText(reply);
    return r;
  }
  if (reply.starts_with(kStreamPrefix)) {
    std::string_view rest = reply.substr(kStreamPrefix.size());
    if (rest == "OK") {
      r.Status = ClamdStatus::Clean;
      return r;
    }
    // The strict comparison demands a name: "X FOUND" gives Detail "X", while " FOUND" alone falls
    // through to the unreadable reply.
    if (rest.size() > kFound.size() && rest.ends_with(kFound)) {
      r.Status = ClamdStatus::Found;
      r.Detail = ReplyText(rest.substr(0, rest.size() - kFound.size()));
      return r;
    }
  }
  r.Detail = "a reply that does not read: \"" + ReplyText(reply) + "\"";
  return r;
}

ClamdResult ParseSessionReply(std::string_view reply, uint32_t& id) {
  id = 0;
  size_t digits = 0;
  uint64_t n = 0;
  // Up to ten digits are read so that a number of ten or more is seen as too long; nine digits fit
  // in uint32_t.
  while (digits < reply.size() && digits < 10 && reply[digits] >= '0' && reply[digits] <= '9')
    n = n * 10 + uint64_t(reply[digits++] - '0');
  // The test for no digits comes first and guards reply[0] on empty input. For "12: stream: OK",
  // digits is 2 and the reply proper starts at 4.
  if (digits == 0 || digits > 9 || reply[0] == '0' || reply.substr(digits, 2) != ": ") {
    ClamdResult r;
    r.Detail = "a reply to no request: \"" + ReplyText(reply) + "\"";
    return r;
  }
  id = uint32_t(n);
  return ParseStreamReply(reply.substr(digits + 2));
}

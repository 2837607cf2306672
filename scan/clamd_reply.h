// The daemon's answer to one zINSTREAM, read from the bytes it sent (up to
// its terminating zero): "stream: OK" (clean), "stream: NAME FOUND" (NAME is
// the signature as the daemon reports it), "INSTREAM size limit exceeded.
// ERROR" (the stream passed the daemon's StreamMaxLength), or another text
// ending in "ERROR". Anything else does not read and is an error reply: the
// caller never takes an answer it cannot read for a clean scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class ClamdStatus : unsigned char {
  Clean,        // the daemon found nothing
  Found,        // the daemon found a signature (Detail names it)
  Unreachable,  // no connection could be made (Detail says why)
  Timeout,      // no answer within the time given
  SizeLimit,    // the stream passed the daemon's StreamMaxLength
  ErrorReply,   // an error reply, or a reply that does not read (Detail quotes it)
  Lost,         // the connection broke before a whole reply came
  Stopped,      // the caller asked to stop
};

struct ClamdResult {
  ClamdStatus Status = ClamdStatus::ErrorReply;
  std::string Detail;
};

// The longest reply kept; a longer one does not read.
constexpr size_t kMaxClamdReply = 4096;

// Reads one zINSTREAM reply (without or with its terminating zero).
ClamdResult ParseStreamReply(std::string_view reply);

// Reads one reply inside an IDSESSION: "ID: " and the usual reply, ID the
// request's number (1 to 999999999, in decimal without leading zeros).
// `id` is 0 for a reply without a number, which is an error reply of the
// session (an answer to no request).
ClamdResult ParseSessionReply(std::string_view reply, uint32_t& id);

// The reply's text fit for a message: control bytes become '?', cut to 200.
std::string ReplyText(std::string_view reply);

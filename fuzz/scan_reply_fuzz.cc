// The reading of clamd's zINSTREAM reply (alone and inside an IDSESSION)
// and of [scan] clamd's address on any bytes: never a clean answer from
// bytes that do not say "stream: OK" (after the request's number "N: ").
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/clamd_address.h"
#include "scan/clamd_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ClamdResult r = ParseStreamReply(bytes);
  if (r.Status == ClamdStatus::Clean) {
    std::string_view ok = bytes;
    if (!ok.empty() && ok.back() == '\0') ok.remove_suffix(1);
    if (!ok.empty() && ok.back() == '\n') ok.remove_suffix(1);
    if (ok != "stream: OK") abort();
  }
  for (char c : r.Detail)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
  uint32_t id = 0;
  ClamdResult session = ParseSessionReply(bytes, id);
  if (session.Status != ClamdStatus::ErrorReply || id != 0) {
    const std::string number = std::to_string(id) + ": ";
    if (id == 0 || bytes.substr(0, number.size()) != number) abort();
    if (session.Status == ClamdStatus::Clean && ParseStreamReply(bytes.substr(number.size())).Status != ClamdStatus::Clean)
      abort();
  }
  for (char c : session.Detail)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
  ClamdAddress a;
  std::string why;
  if (ParseClamdAddress(bytes, a, why) && !a.IsUnix && a.Host.rfind("127.", 0) != 0 &&
      a.Host != "::1" && a.Host.find(':') == std::string::npos)
    abort();
  return 0;
}

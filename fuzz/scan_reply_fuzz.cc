// The reading of clamd's zINSTREAM reply and of [scan] clamd's address on
// any bytes: never a clean answer from bytes that do not say "stream: OK".
#include <cstdint>
#include <cstdlib>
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
  ClamdAddress a;
  std::string why;
  if (ParseClamdAddress(bytes, a, why) && !a.IsUnix && a.Host.rfind("127.", 0) != 0 &&
      a.Host != "::1" && a.Host.find(':') == std::string::npos)
    abort();
  return 0;
}

// Verification of ZIP members (MORQ.INI [members] verify = yes): a member's
// data is decoded within the run's budget and its CRC-32 computed; when it
// differs from the CRC-32 the archive states, the member is identified by
// the CRC of its data and a line names it damaged, so a header that claims
// another file's CRC cannot hide what the member holds. A member that cannot
// be decoded (method, encryption, damage, a bound) keeps its stated CRC and
// gets a line. Without verify nothing is read. Used by the ZIP listing, the
// self-extracting scan and the nested pass.
#pragma once

#include <cstdint>
#include <string_view>

#include "members/base/byte_source.h"
#include "members/kinds/collect_context.h"
#include "members/zip/zip_central.h"

// The CRC-32 to store for the member whose local header is at `localPos`:
// `stated` unless verification found its data to give another.
[[nodiscard]] uint32_t VerifiedZipCrc(CollectContext& ctx, ByteSource& src, ZipCentralIndex& central,
                                      uint64_t localPos, std::string_view storedName,
                                      uint32_t stated);

struct ArcReader;
// The same for the ZIP member the reader stands on; corrects its CRC.
void VerifyZipMember(CollectContext& ctx, ArcReader& reader);

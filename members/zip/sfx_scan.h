// The self-extracting scan: the end-signature search and the walk from the
// first local header, over the upload (HasZipEnd, ScanSfxMembers) or over
// bytes already open (the In forms, which the first two call). The walk
// starts at the first member the archive's own central directory names
// (else at the first local header found) and lists the members the walk did
// not reach from that directory, as the ZIP listing does. Both searches read
// 1024-byte blocks that overlap by three bytes, so a signature that straddles
// two blocks is found like any other. Used by the collectors and the fuzz
// target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "members/base/byte_source.h"
#include "members/kinds/collect_context.h"

// 1 when the bytes hold the end-of-central-directory signature, else 0.
[[nodiscard]] int16_t HasZipEndIn(ByteSource& src);

// Fills the table from row LastMember (expected 0) as ScanSfxMembers does.
void ScanSfxMembersIn(CollectContext& ctx, ByteSource& src);

// 1 when the file holds a ZIP end-of-central-directory signature, else 0
// (also when the file cannot be opened). The file is only ever read.
[[nodiscard]] int16_t HasZipEnd(std::string_view dosName, bool shared);

// Lists the ZIP inside a self-extracting upload.
void ScanSfxMembers(CollectContext& ctx);

// "mm/dd/yyy" text of a DOS date word (year number = year - 1900).
std::string DosDateText(uint16_t dateWord);

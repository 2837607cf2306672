// The self-extracting scan over bytes already open: the end-signature search
// and the walk from the first local header (HasZipEnd and ScanSfxMembers of
// collectors.h open the upload and call these). Both searches read 1024-byte
// blocks that overlap by three bytes, so a signature that straddles two
// blocks is found like any other. Used by the collectors and the fuzz target.
#pragma once

#include <cstdint>

#include "members/byte_source.h"
#include "members/collectors.h"

// 1 when the bytes hold the end-of-central-directory signature, else 0.
[[nodiscard]] int16_t HasZipEndIn(ByteSource& src);

// Fills the table from row LastMember (expected 0) as ScanSfxMembers does.
void ScanSfxMembersIn(CollectContext& ctx, ByteSource& src);

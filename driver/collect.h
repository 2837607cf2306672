// Fills the member table from one upload the way the run mode asks: an
// ".EXE" holding a ZIP is scanned as a self-extracting archive, a ".ZIP" is
// listed, anything else is one member; in UPLOAD mode the ZIPs found among
// the members are opened and listed too. Used by the tester and by the
// sysop's tool, so that both see the same members.
#pragma once

#include "members/nested_pass.h"
#include "members/single_file.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/zip_listing.h"

// False when the upload is no readable ZIP (the collector has logged why).
[[nodiscard]] bool CollectUploadMembers(CollectContext& ctx, bool nested);

// The assessment of a filled member table: lookups in the advertisement and
// the main index, the allowed-duplicate exemptions, the console listing, the
// deletion lists, DupPercent, the verdict with its reports and exit code, and
// (in upload mode) the index update. The caller ends the run afterwards.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

void AssessMembers(RunState& s);

// True when MORQ.ADN allows the member as a duplicate ('#' + CRC, or any
// marker character + the name).
[[nodiscard]] bool Exempted(const RunState& s, const MemberRow& row);

// DupCount * 100 / members, the product in 32 bits, the quotient in floating
// point, rounded half to even; 0 when there are no members.
int16_t DupPercentOf(int32_t dupCount, int32_t members);

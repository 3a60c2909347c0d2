#pragma once
// The CDDB (freedb) disc id of a table of contents.

#include <cstdint>
#include <vector>

namespace tonvik::disc {

// starts: the first sector of every track, leadOut: the lead-out's, all as
// logical sector numbers (the first track of a normal disc starts at 0; the
// two-second lead-in of 150 sectors is added here, as CDDB counts from the
// start of the lead-in). Every track counts, data tracks too.
std::uint32_t cddbDiscId(const std::vector<long> &starts, long leadOut);

} // namespace tonvik::disc

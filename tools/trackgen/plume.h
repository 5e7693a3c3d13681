// The plume mode of zephalor-trackgen: a track file that looks like what a modeller sees.
// Four stacks around Galveston Bay release a puff every 5 minutes from 06:00 to 16:00 local
// standard time (UTC-0600) on 15 June 2021; a wind that veers from a north-north-easterly
// land breeze in the morning through a lull to a south-easterly sea breeze carries them, a
// little faster and more veered aloft. Sigma-y and sigma-z grow along the Briggs rural
// curves of the hour's stability class, heights rise to Briggs's plume rise, and the mixing
// height grows through the day (sigma-y in km, as the positions are; sigma-z, the heights
// and the mixing height in m). The snapshot groups are 15 minutes long, with a track
// record every 5 minutes; a puff is followed for 4 hours or until it leaves the domain.
//
// Like the rest of the generator it is plain IEEE double arithmetic (square roots, sums,
// products and quotients; no C library sine or cube root), so a seed gives the same bytes
// on every compiler and platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zephalor::trackgen {

// The stacks' names, in header order (one source type).
[[nodiscard]] std::vector<std::string> plume_sources();

// Appends the whole track file (header and snapshot groups, dataset version 7.0, LCC in km)
// to `out`. The seed drives the puffs' small random meander.
void write_plume(std::string& out, std::uint64_t seed);

} // namespace zephalor::trackgen

// The plot-file header: 16 self-describing lines before the data lines.
#pragma once

#include <cstdint>

#include "driver/textout.h"
#include "fixtext.h"
#include "head.h"

namespace zephalor {

// Writes the header lines to plt. Calendar reports go to lstu.
void wrthdr(TextOut& plt, const ReportUnit& lstu, const Head& head, const Text<16>& srcreq,
            int32_t itype, int32_t isrc, const Text<132>& comment);

// The domain edges in km: cell index times spacing plus origin, the product and the sum
// in double precision, rounded once to single precision. An overflow or invalid
// operation is the floating-point run-time failure.
struct DomainRange {
    float west, east, south, north;
};
DomainRange domain_range(const Head& head);

} // namespace zephalor

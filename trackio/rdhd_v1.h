// The body reader of a version "1.0"/"1.1" track header.
#pragma once

#include "head.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor {

// Reads the body that follows the comments into head; halts, with the explanation in lst,
// on any body it cannot use.
void rdhd_v1(TrackFile& trk, TextOut& lst, Head& head);

} // namespace zephalor

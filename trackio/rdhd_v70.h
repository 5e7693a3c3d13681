// The body readers of a "TNG-3.0" and a "7.0" track header, which differ only in the
// reader name their messages carry.
#pragma once

#include "head.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor {

// Read the body that follows the comments into head; halt, with the explanation in lst,
// on any body they cannot use.
void rdhd_v30(TrackFile& trk, TextOut& lst, Head& head);
void rdhd_v70(TrackFile& trk, TextOut& lst, Head& head);

} // namespace zephalor

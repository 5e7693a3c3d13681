// Reading the track header: identification, comments, the body of the dataset version,
// and the search for the requested source.
#pragma once

#include <cstdint>

#include "driver/textout.h"
#include "fixtext.h"
#include "head.h"
#include "trackio/trackfile.h"

namespace zephalor {

// Reads the whole header into head, upper-cases srcreq and returns the type and number of
// the matching source. comment receives the first comment line (unchanged when the file
// has none). Halts, with the explanation in lst, on any header it cannot use.
void trakhdr(TrackFile& trk, TextOut& lst, Head& head, Text<16>& srcreq, int32_t& itype,
             int32_t& isrc, Text<132>& comment);

// The body readers: version "1.0"/"1.1", "TNG-3.0" and "7.0".
void rdhd_v1(TrackFile& trk, TextOut& lst, Head& head);
void rdhd_v30(TrackFile& trk, TextOut& lst, Head& head);
void rdhd_v70(TrackFile& trk, TextOut& lst, Head& head);

// Sets the flag of head.proj when it is one of the six projection names; false if none.
bool check_projection(Head& head);

// The source search: upper-cases every stored name, and sets itype and isrc to the last
// match of srcreq; lists every name and halts when nothing matched.
void find_source(TextOut& lst, Head& head, const Text<16>& srcreq, int32_t& itype,
                 int32_t& isrc);

} // namespace zephalor

// Reading the track header: identification, comments, the body of the dataset version,
// and the search for the requested source.
#pragma once

#include <cstdint>

#include "fixtext.h"
#include "head.h"
#include "textio/textout.h"
#include "trackio/trackfile.h"

namespace zephalor {

// What the header reader shows on the way, for callers that describe a file: the
// identification record (the name and the version shifted left) and every comment line.
// Nothing by default.
class HeaderSink {
  public:
    virtual ~HeaderSink() = default;
    virtual void identification(const Text<16>& /*dsname*/, const Text<16>& /*dsversion*/,
                                const Text<64>& /*dslabel*/) {}
    virtual void comments_begin(int32_t /*ncomment*/) {}
    virtual void comment(const Text<132>& /*line*/) {}
    virtual void comments_end() {}
};

// Reads the identification, the comments and the body of the dataset version into head;
// comment receives the first comment line (unchanged when the file has none). Halts, with
// the explanation in lst, on a dataset name or version it does not know and on any body it
// cannot use.
void read_header(TrackFile& trk, TextOut& lst, Head& head, Text<132>& comment,
                 HeaderSink* sink = nullptr);

// Reads the whole header into head, upper-cases srcreq and returns the type and number of
// the matching source. comment receives the first comment line (unchanged when the file
// has none). Halts, with the explanation in lst, on any header it cannot use.
void trakhdr(TrackFile& trk, TextOut& lst, Head& head, Text<16>& srcreq, int32_t& itype,
             int32_t& isrc, Text<132>& comment);

} // namespace zephalor

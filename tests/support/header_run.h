// Runs trakhdr (the header and the source search) on the bytes of a track file and
// records how it ended.
#pragma once

#include <memory>
#include <string>

#include "head.h"
#include "support/testutil.h"
#include "textio/halt.h"
#include "trackio/trakhdr.h"

namespace zephalor::test {

struct HeaderOutcome {
    std::string halt; // the halt text, empty when trakhdr returned
    int failure = 0;  // the run-time failure status, 0 when none
    std::string list; // what the list file received
    std::unique_ptr<Head> head = std::make_unique<Head>();
    Text<16> srcreq{};
    int32_t itype = -1, isrc = -1;
    Text<132> comment = blanks<132>();
    uint64_t offset = 0; // track-file position afterwards
};

inline HeaderOutcome run_trakhdr(const std::string& bytes, const std::string& source) {
    HeaderOutcome r;
    TempDir dir;
    write_file(dir.file("track.dat"), bytes);
    TrackFile trk;
    trk.attach(open_read(dir.file("track.dat")), "track file 'track.dat'");
    {
        TextOut lst;
        lst.attach(open_write(dir.file("list")), "list file");
        r.srcreq = text_of<16>(source);
        try {
            trakhdr(trk, lst, *r.head, r.srcreq, r.itype, r.isrc, r.comment);
        } catch (const Halt& h) {
            r.halt = h.text;
        } catch (const RunFailure& f) {
            r.failure = f.status;
        }
        lst.close();
    }
    r.offset = trk.offset();
    r.list = read_file(dir.file("list"));
    return r;
}

} // namespace zephalor::test

// The reading behind the Python module, without Python: the header of a track file, the
// snapshot groups and track records each source has, and the track records of chosen
// sources as columns. Every pass uses zephalor's own readers over its own open file and
// keeps no state between calls; every way zephalor's run would end on the file comes
// back as a ReadFailed exception with zephalor's explanation, status and byte offset.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtext.h"
#include "head.h"
#include "params.h"
#include "plot/wrthdr.h"

namespace zephalor::pyread {

// How zephalor's run would have ended: its exit status; its explanation (what it writes
// to the list file, then the halt text; or the run-time failure's diagnostic), lines ended
// by LF; and the track-file offset where the reading stopped, -1 when the file was never
// opened.
struct ReadError {
    int status = 0;
    std::string message;
    int64_t offset = -1;
};

class ReadFailed : public std::exception {
  public:
    explicit ReadFailed(ReadError e) : error_(std::move(e)) {}
    const ReadError& error() const { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

  private:
    ReadError error_;
};

// The header as zephalor reads it, the source names upper-cased as its source search
// leaves them, with what the plot-file header computes from it.
struct Header {
    std::unique_ptr<Head> head = std::make_unique<Head>();
    int32_t ncomment = 0;            // the comment count as the file gives it
    std::vector<Text<132>> comments; // every comment line
    uint64_t data_offset = 0;        // the first byte after the header
    // The domain range and then the run period, as the plot-file header computes them
    // once the source is found; where that ends zephalor's run, the ending is kept in
    // plot_error and what follows it is missing.
    std::optional<DomainRange> domain;
    std::optional<RunPeriod> run;
    std::optional<ReadError> plot_error;
};

// Reads the header of the track file `path` (a name as the system takes it). Throws
// ReadFailed where zephalor's run would end while it reads the header.
Header read_header_of(const std::string& path);

// The snapshot groups and track records of each source (a negative count in a period
// record counts no record), in file order, and of the groups whose source type and
// number name no source of the header.
struct Tally {
    int64_t groups = 0;
    int64_t records = 0;
};
struct Counts {
    std::unique_ptr<Tally[]> by_source =
        std::make_unique<Tally[]>(MXTYPES * MXSRC); // [type-1][number-1]
    Tally unlisted;
    Tally total;
    // Where the counting stopped early: the groups before it are counted.
    std::optional<ReadError> error;

    Tally& of(int32_t type, int32_t number) {
        return by_source[static_cast<std::size_t>((type - 1) * MXSRC + (number - 1))];
    }
    const Tally& of(int32_t type, int32_t number) const {
        return by_source[static_cast<std::size_t>((type - 1) * MXSRC + (number - 1))];
    }
};

// Whether type and number name a source of the header.
inline bool listed(const Head& head, int32_t type, int32_t number) {
    return type >= 1 && type <= head.ntypes && type <= MXTYPES && number >= 1 &&
           number <= head.nsrc(type) && number <= MXSRC;
}

// One pass over the snapshot groups, passing over the track records (each still checked
// for its length and its end) and converting every period's begin and end as zephalor
// does. Never throws for the file's content: a damage ends the count in `error`.
Counts count_groups(const std::string& path, const Header& header);

// The source zephalor's control file selects with `name` (upper-cased, trailing blanks
// dropped, the last match wins), as {type, number}. Throws ReadFailed with zephalor's
// listing of every name when nothing matches.
struct SourceRef {
    int32_t type = 0;
    int32_t number = 0;
};
SourceRef find_source_named(const Header& header, const Text<16>& name);

// Which groups' track records are read: those of every source, or of the listed pairs
// of source type and number.
struct Selection {
    bool all = true;
    std::vector<SourceRef> sources;
};

// Memory for the columns: one block of zeroed pages, taken from the system directly (in
// huge pages where it has them: a fault per 2 MiB instead of per 4 KiB), given back when
// the Region is destroyed. Pages never written take no memory.
class Region {
  public:
    explicit Region(std::size_t bytes); // std::bad_alloc when the system refuses
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    unsigned char* data() const { return static_cast<unsigned char*>(p_); }

  private:
    void* p_ = nullptr;
    std::size_t bytes_ = 0;
};

// The track records of the selected groups, in file order, one array per column, all in
// one Region. Dates are Gregorian date-hours as in the plot file; `time` is the snapshot
// time in nanoseconds since 1970-01-01 00:00 (the day count of the track file's date, its
// hour and seconds; `utc_offset_s` seconds earlier when the zone's offset is known), or
// kNaT when that does not fit 64 bits.
inline constexpr int64_t kNaT = INT64_MIN;
struct Columns {
    int64_t n = 0;
    std::unique_ptr<Region> region;
    int32_t *ss_dathr = nullptr, *ss_sec = nullptr;
    float *x = nullptr, *y = nullptr, *sig_y = nullptr, *sig_z = nullptr, *age_sec = nullptr,
          *z = nullptr, *zi = nullptr;
    int32_t *pf_code = nullptr, *dathr_b = nullptr, *sec_b = nullptr, *dathr_e = nullptr,
            *sec_e = nullptr, *ipnum = nullptr;
    int32_t *src_type = nullptr, *src_num = nullptr;
    int64_t* time = nullptr;
};

// Reads the selected records; `counts` (from count_groups on the same file) sizes the
// buffers exactly. Throws ReadFailed where zephalor's run would end, which may be before
// the damage the count stopped at (a snapshot date only this pass converts).
Columns read_columns(const std::string& path, const Header& header, const Counts& counts,
                     const Selection& selection, std::optional<int32_t> utc_offset_s);

// A range of consecutive snapshot groups: the offset of its first period record, its
// groups and their track records. Partitions of a large file are read from such ranges.
struct GroupRange {
    uint64_t offset = 0;
    int64_t groups = 0;
    int64_t records = 0;
};
struct Ranges {
    std::vector<GroupRange> ranges;
    // Where the pass stopped early: the ranges before it are whole.
    std::optional<ReadError> error;
};

// One pass over the snapshot groups that records their byte offsets, cut into ranges of
// `records_per_range` track records or more (the last may hold fewer; a file without
// groups gives no range). The track records are passed over, as count_groups does, unless
// `check_records`: then they are read and their snapshot dates converted too, so that the
// pass meets every ending zephalor's run would meet. Never throws for the file's content.
Ranges group_ranges(const std::string& path, const Header& header, int64_t records_per_range,
                    bool check_records);

// The track records of every source in the groups of `range` (from group_ranges on the
// same file), read from its offset, as read_columns reads them. Throws ReadFailed where
// zephalor's run would end within the range.
Columns read_range(const std::string& path, const Header& header, const GroupRange& range,
                   std::optional<int32_t> utc_offset_s);

// Seconds from 1970-01-01 to 00:00 of day `jday` of `year` in the proleptic Gregorian
// calendar, days counted on from 1 January (day 60 of 2100 is 1 March).
int64_t julian_day_seconds(int32_t year, int32_t jday);

// The snapshot time of a Julian date-hour and its seconds, as `time` holds it.
int64_t snapshot_ns(int32_t julian, int32_t sec, int32_t utc_offset_s);

} // namespace zephalor::pyread

#include "tools/python/trackread.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <type_traits>

#include "plot/scan_groups.h"
#include "textio/files.h"
#include "textio/halt.h"
#include "textio/textout.h"
#include "trackio/find_source.h"
#include "trackio/trackfile.h"
#include "trackio/trakdat.h"
#include "trackio/trakhdr.h"
#include "trak.h"
#include "util/calendar.h"

namespace zephalor::pyread {
namespace {

constexpr const char* kProg = "zephalor";

// The text with its CR LF line ends as LF.
std::string lf_lines(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

// One pass over one track file: the file, the list file and the console kept in memory,
// and the ending of the run turned into a ReadError.
class Pass {
  public:
    Pass() {
        lst_.attach_memory(lst_text_, "list file");
        con_.attach_memory(con_text_, "standard output");
    }

    void open(const std::string& path) {
        trk_.attach(open_old(path, "track file", kProg), file_label("track file", path));
        opened_ = true;
    }
    // Opens the file and passes over its header.
    void open_at(const std::string& path, uint64_t offset) {
        open(path);
        if (!trk_.skip(offset))
            fail(kExitIo,
                 "zephalor: end of file in " + trk_.label() + " at byte offset " +
                     std::to_string(trk_.offset()) +
                     "\n  passing over the header read before (the file is shorter now)\n");
    }

    TrackFile& trk() { return trk_; }
    TextOut& lst() { return lst_; }
    ReportUnit unit() { return {lst_, con_}; }

    // Runs f; the run's ending, if any, as a ReadError, as zephalor's run sequence ends
    // it. The console's one blank line before a calendar halt is not part of the
    // explanation.
    template <class F> std::optional<ReadError> run(F&& f) {
        try {
            f();
            return std::nullopt;
        } catch (const Halt& h) {
            lst_.flush();
            return ReadError{kExitHalt, lf_lines(lst_text_) + h.text, offset()};
        } catch (const RunFailure& e) {
            std::string m = e.diagnostic;
            while (!m.empty() && m.back() == '\n') m.pop_back();
            return ReadError{e.status, m, offset()};
        } catch (const std::bad_alloc&) {
            return ReadError{kExitIo, "zephalor: out of memory", offset()};
        } catch (const std::exception& x) {
            return ReadError{kExitIo, std::string("zephalor: internal error: ") + x.what(),
                             offset()};
        }
    }

  private:
    int64_t offset() const { return opened_ ? static_cast<int64_t>(trk_.offset()) : -1; }

    std::string lst_text_, con_text_;
    TextOut lst_, con_;
    TrackFile trk_;
    bool opened_ = false;
};

[[noreturn]] void raise(const std::optional<ReadError>& e) {
    throw ReadFailed(*e);
}

// Every comment line, for the header's description.
class CommentSink final : public HeaderSink {
  public:
    explicit CommentSink(Header& h) : h_(h) {}
    void comments_begin(int32_t ncomment) override { h_.ncomment = ncomment; }
    void comment(const Text<132>& line) override { h_.comments.push_back(line); }

  private:
    Header& h_;
};

// Days from 1970-01-01 to year-month-day in the proleptic Gregorian calendar (the method
// of Howard Hinnant, http://howardhinnant.github.io/date_algorithms.html#days_from_civil).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds from 1970 to a Julian date-hour, `utc_offset_s` earlier. Every term is far
// inside 64 bits: the year and day of a date-hour are below 22000 and 1000 in magnitude.
int64_t date_hour_seconds(int32_t julian, int32_t utc_offset_s) {
    int32_t iyr, ijul, ihr;
    dedat(julian, iyr, ijul, ihr);
    return julian_day_seconds(iyr, ijul) + static_cast<int64_t>(ihr) * 3600 - utc_offset_s;
}

int64_t seconds_ns(int64_t s) {
    int64_t ns;
    if (__builtin_mul_overflow(s, int64_t{1000000000}, &ns) || ns == kNaT) return kNaT;
    return ns;
}

// The selected groups' records written into the columns.
class Fill final : public GroupSink {
  public:
    Fill(Columns& c, const ReportUnit& lstu, const Selection& s,
         std::optional<int32_t> utc_offset_s, const std::string& label)
        : c_(c), lstu_(lstu), all_(s.all), utc_offset_s_(utc_offset_s.value_or(0)), label_(label) {
        if (!all_) {
            wanted_ = std::make_unique<bool[]>(MXTYPES * MXSRC);
            for (const SourceRef& r : s.sources)
                if (r.type >= 1 && r.type <= MXTYPES && r.number >= 1 && r.number <= MXSRC)
                    wanted_[static_cast<std::size_t>((r.type - 1) * MXSRC + (r.number - 1))] = true;
                else
                    others_.push_back(r);
        }
    }

    bool wants(int32_t src_type, int32_t src_num) override {
        ++groups_;
        if (all_) return true;
        if (src_type >= 1 && src_type <= MXTYPES && src_num >= 1 && src_num <= MXSRC)
            return wanted_[static_cast<std::size_t>((src_type - 1) * MXSRC + (src_num - 1))];
        for (const SourceRef& r : others_)
            if (r.type == src_type && r.number == src_num) return true;
        return false;
    }

    void group(const Group& g, Trak& t) override {
        const int32_t n = g.per.ntrk;
        if (n <= 0) return;
        if (n > c_.n - at_)
            fail(kExitIo,
                 "zephalor: " + label_ +
                     " changed while it was read: more track records than counted before\n");
        const int64_t a = at_;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t julian = t.ss_dathr[k];
            c_.ss_dathr[a + k] = julian_to_gregorian(lstu_, julian); // halts as zephalor does
            c_.time[a + k] = time_of(julian, t.ss_sec[k]);
        }
        copy(c_.ss_sec, t.ss_sec, n);
        copy(c_.x, t.x, n);
        copy(c_.y, t.y, n);
        copy(c_.sig_y, t.sig_y, n);
        copy(c_.sig_z, t.sig_z, n);
        copy(c_.age_sec, t.age_sec, n);
        copy(c_.z, t.z, n);
        copy(c_.zi, t.zi, n);
        copy(c_.pf_code, t.pf_code, n);
        fill(c_.dathr_b, g.dathr_b, n);
        fill(c_.sec_b, g.per.sec_b, n);
        fill(c_.dathr_e, g.dathr_e, n);
        fill(c_.sec_e, g.per.sec_e, n);
        fill(c_.ipnum, g.per.ipnum, n);
        fill(c_.src_type, g.per.src_type, n);
        fill(c_.src_num, g.per.src_num, n);
        at_ += n;
    }

    int64_t written() const { return at_; }
    // Stops the loop after this many groups.
    void limit_groups(int64_t n) { limit_ = n; }
    bool finished() override { return limit_ >= 0 && groups_ >= limit_; }

  private:
    template <class T> void copy(T* dst, const T* src, int32_t n) {
        std::copy(src, src + n, dst + at_);
    }
    void fill(int32_t* dst, int32_t v, int32_t n) { std::fill(dst + at_, dst + at_ + n, v); }
    // The snapshot time; the date-hour's part is remembered, as it repeats.
    int64_t time_of(int32_t julian, int32_t sec) {
        if (!have_base_ || julian != base_julian_) {
            base_s_ = date_hour_seconds(julian, utc_offset_s_);
            base_julian_ = julian;
            have_base_ = true;
        }
        return seconds_ns(base_s_ + sec);
    }

    Columns& c_;
    const ReportUnit& lstu_;
    bool all_;
    std::unique_ptr<bool[]> wanted_;
    std::vector<SourceRef> others_; // pairs outside the header's capacities
    int32_t utc_offset_s_;
    const std::string& label_;
    int64_t at_ = 0;
    int64_t groups_ = 0, limit_ = -1;
    bool have_base_ = false;
    int32_t base_julian_ = 0;
    int64_t base_s_ = 0;
};

// Carves the columns out of one Region, each on a 64-byte boundary.
void allocate(Columns& c, int64_t n) {
    const std::size_t rows = static_cast<std::size_t>(n);
    auto room = [rows](std::size_t width) { return (rows * width + 63) / 64 * 64; };
    const std::size_t bytes = 17 * room(4) + room(8);
    c.region = std::make_unique<Region>(bytes);
    unsigned char* p = c.region->data();
    auto take = [&](auto*& column, std::size_t width) {
        column = reinterpret_cast<std::remove_reference_t<decltype(column)>>(p);
        p += room(width);
    };
    for (int32_t** col : {&c.ss_dathr, &c.ss_sec, &c.pf_code, &c.dathr_b, &c.sec_b, &c.dathr_e,
                          &c.sec_e, &c.ipnum, &c.src_type, &c.src_num})
        take(*col, 4);
    for (float** col : {&c.x, &c.y, &c.sig_y, &c.sig_z, &c.age_sec, &c.z, &c.zi}) take(*col, 4);
    take(c.time, 8);
    c.n = n;
}

} // namespace

Region::Region(std::size_t bytes) : bytes_(bytes == 0 ? 1 : bytes) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)::madvise(p, bytes_, MADV_HUGEPAGE); // a hint: without it the pages are small
#endif
    p_ = p;
}

Region::~Region() {
    ::munmap(p_, bytes_);
}

Header read_header_of(const std::string& path) {
    Header h;
    Pass p;
    const auto e = p.run([&] {
        p.open(path);
        Text<132> first = blanks<132>();
        CommentSink sink(h);
        read_header(p.trk(), p.lst(), *h.head, first, &sink);
        upcase_names(p.lst(), *h.head);
        h.data_offset = p.trk().offset();
    });
    if (e) raise(e);
    // The plot-file header's work, in its order, in a pass of its own: its explanation
    // is the only one of that list file.
    Pass w;
    h.plot_error = w.run([&] {
        h.domain = domain_range(*h.head);
        h.run = run_period(w.unit(), *h.head);
    });
    if (h.plot_error) h.plot_error->offset = static_cast<int64_t>(h.data_offset);
    return h;
}

Counts count_groups(const std::string& path, const Header& header) {
    Counts c;
    const Head& head = *header.head;
    if (header.plot_error) {
        c.error = header.plot_error;
        return c;
    }
    Pass p;
    c.error = p.run([&] {
        p.open_at(path, header.data_offset);
        const ReportUnit lstu = p.unit();
        Period per;
        while (read_period(p.trk(), p.lst(), per)) {
            skip_tracks(p.trk(), per.ntrk);
            julian_to_gregorian(lstu, per.dathr_b);
            julian_to_gregorian(lstu, per.dathr_e);
            Tally& t = listed(head, per.src_type, per.src_num) ? c.of(per.src_type, per.src_num)
                                                               : c.unlisted;
            const int64_t records = per.ntrk > 0 ? per.ntrk : 0;
            ++t.groups, t.records += records;
            ++c.total.groups, c.total.records += records;
        }
    });
    return c;
}

SourceRef find_source_named(const Header& header, const Text<16>& name) {
    SourceRef r;
    Pass p;
    const auto e = p.run([&] {
        Text<16> srcreq = name;
        find_source(p.lst(), *header.head, srcreq, r.type, r.number);
    });
    if (e) raise(e);
    return r;
}

Columns read_columns(const std::string& path, const Header& header, const Counts& counts,
                     const Selection& selection, std::optional<int32_t> utc_offset_s) {
    if (header.plot_error) raise(header.plot_error);
    const Head& head = *header.head;
    int64_t n = 0;
    bool exact = true; // n is the selection's count, not a bound
    if (selection.all) {
        n = counts.total.records;
    } else {
        // Each source once, however often it was asked for.
        auto counted = std::make_unique<bool[]>(MXTYPES * MXSRC);
        for (const SourceRef& r : selection.sources) {
            if (listed(head, r.type, r.number)) {
                bool& done =
                    counted[static_cast<std::size_t>((r.type - 1) * MXSRC + (r.number - 1))];
                if (!done) n += counts.of(r.type, r.number).records;
                done = true;
            } else if (exact) {
                // The groups of sources the header does not name are counted together:
                // room for all of them.
                n += counts.unlisted.records;
                exact = false;
            }
        }
    }

    Columns c;
    Pass p;
    std::optional<ReadError> e = p.run([&] {
        allocate(c, n);
        p.open_at(path, header.data_offset);
        const ReportUnit lstu = p.unit();
        auto trak = std::make_unique<Trak>();
        Fill fill(c, lstu, selection, utc_offset_s, p.trk().label());
        scan_groups(p.trk(), lstu, *trak, fill);
        // Fewer records than counted: only a file changed since the count gives that.
        if (exact && fill.written() != n && !counts.error)
            fail(kExitIo,
                 "zephalor: " + p.trk().label() +
                     " changed while it was read: fewer track records than counted before\n");
        c.n = fill.written();
    });
    if (!e && counts.error) e = counts.error; // the damage the count met, reached again
    if (e) raise(e);
    return c;
}

Ranges group_ranges(const std::string& path, const Header& header, int64_t records_per_range,
                    bool check_records) {
    Ranges r;
    if (header.plot_error) {
        r.error = header.plot_error;
        return r;
    }
    Pass p;
    GroupRange cur;
    cur.offset = header.data_offset;
    r.error = p.run([&] {
        p.open_at(path, header.data_offset);
        const ReportUnit lstu = p.unit();
        auto trak = std::make_unique<Trak>();
        Period per;
        while (read_period(p.trk(), p.lst(), per)) {
            if (check_records) {
                read_tracks(p.trk(), *trak, per.ntrk);
                for (int32_t k = 0; k < per.ntrk; ++k) julian_to_gregorian(lstu, trak->ss_dathr[k]);
            } else {
                skip_tracks(p.trk(), per.ntrk);
            }
            julian_to_gregorian(lstu, per.dathr_b);
            julian_to_gregorian(lstu, per.dathr_e);
            ++cur.groups;
            cur.records += per.ntrk > 0 ? per.ntrk : 0;
            if (cur.records >= records_per_range) {
                r.ranges.push_back(cur);
                cur = GroupRange{p.trk().offset(), 0, 0};
            }
        }
    });
    if (cur.groups > 0 && !r.error) r.ranges.push_back(cur);
    return r;
}

Columns read_range(const std::string& path, const Header& header, const GroupRange& range,
                   std::optional<int32_t> utc_offset_s) {
    if (header.plot_error) raise(header.plot_error);
    Columns c;
    Pass p;
    const std::optional<ReadError> e = p.run([&] {
        allocate(c, range.records);
        p.open_at(path, range.offset);
        const ReportUnit lstu = p.unit();
        auto trak = std::make_unique<Trak>();
        Fill fill(c, lstu, Selection{}, utc_offset_s, p.trk().label());
        fill.limit_groups(range.groups);
        scan_groups(p.trk(), lstu, *trak, fill);
        if (fill.written() != range.records)
            fail(kExitIo,
                 "zephalor: " + p.trk().label() +
                     " changed while it was read: fewer track records than counted before\n");
    });
    if (e) raise(e);
    return c;
}

int64_t julian_day_seconds(int32_t year, int32_t jday) {
    return (days_from_civil(year, 1, 1) + (static_cast<int64_t>(jday) - 1)) * 86400;
}

int64_t snapshot_ns(int32_t julian, int32_t sec, int32_t utc_offset_s) {
    return seconds_ns(date_hour_seconds(julian, utc_offset_s) + sec);
}

} // namespace zephalor::pyread

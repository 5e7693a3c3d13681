#include "tools/inspect/inspect_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fixtext.h"
#include "trackio/find_source.h"
#include "trackio/trakdat.h"
#include "trackio/trakhdr.h"
#include "util/calendar.h"

namespace zephalor::inspect {
namespace {

void add_group(GroupStats& s, const DateSec& begin, const DateSec& end, int32_t ntrk) {
    if (s.groups == 0) s.first = begin;
    s.last = end;
    ++s.groups;
    if (ntrk > 0) s.records += ntrk;
}

} // namespace

Inspection::Inspection(TrackFile& trk, const ReportUnit& lstu, Report& report)
    : trk_(trk), lstu_(lstu), report_(report), head_(std::make_unique<Head>()),
      stats_(std::make_unique<ScanStats>()) {}

void Inspection::run() {
    read_header();
    scan_groups();
}

// The header as trakhdr reads it, without the search for a requested source; then every
// stored name upper-cased as the search leaves it.
void Inspection::read_header() {
    Head& head = *head_;
    Text<132> first_comment;
    zephalor::read_header(trk_, lstu_.file, head, first_comment, &report_);

    upcase_names(lstu_.file, head);
    find_shadowed(head, *stats_);
    have_body_ = true;
    report_.body(head);

    // The plot-file header's domain range and run period, in its order.
    report_.domain(domain_range(head));
    report_.run_period(run_period(lstu_, head));
}

// The snapshot loop of procdat with every group passed over: each period record is read,
// its track records are skipped (each still checked for its length and its end), and its
// begin and end are converted to Gregorian date-hours, for every group as procdat does.
void Inspection::scan_groups() {
    const Head& head = *head_;
    ScanStats& st = *stats_;
    Period per;
    while (read_period(trk_, lstu_.file, per)) {
        skip_tracks(trk_, per.ntrk);
        const DateSec begin{julian_to_gregorian(lstu_, per.dathr_b), per.sec_b};
        const DateSec end{julian_to_gregorian(lstu_, per.dathr_e), per.sec_e};
        const bool listed = per.src_type >= 1 && per.src_type <= head.ntypes && per.src_num >= 1 &&
                            per.src_num <= head.nsrc(per.src_type);
        add_group(listed ? st.by_source[per.src_type - 1][per.src_num - 1] : st.unlisted, begin,
                  end, per.ntrk);
        add_group(st.total, begin, end, per.ntrk);
    }
}

void Inspection::finish(int status) {
    if (have_body_) report_.sources(*head_, *stats_);
    report_.end(status, trk_.offset());
}

void find_shadowed(const Head& head, ScanStats& stats) {
    // Every entry in search order, sorted by trimmed name and then by that order: the last
    // entry of a run of equal names is the one the search selects.
    struct Entry {
        std::string_view name;
        int32_t order;
        SourceRef ref;
    };
    std::vector<Entry> entries;
    int32_t order = 0;
    for (int32_t i = 1; i <= head.ntypes; ++i)
        for (int32_t j = 1; j <= head.nsrc(i); ++j)
            entries.push_back({trim(head.srcname(j, i)), order++, {i, j}});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.name != b.name ? a.name < b.name : a.order < b.order;
    });
    for (std::size_t k = 0; k < entries.size();) {
        std::size_t e = k;
        while (e + 1 < entries.size() && entries[e + 1].name == entries[k].name) ++e;
        for (std::size_t m = k; m < e; ++m)
            stats.shadowed_by[entries[m].ref.type - 1][entries[m].ref.number - 1] = entries[e].ref;
        k = e + 1;
    }
}

} // namespace zephalor::inspect

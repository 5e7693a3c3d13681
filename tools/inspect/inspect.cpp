// zephalor-inspect as a function: describes a track file for writing a control file,
// reading it with zephalor's own readers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/files.h"
#include "textio/halt.h"
#include "textio/platform.h"
#include "textio/textout.h"
#include "textio/version.h"
#include "tools/inspect/inspect.h"
#include "tools/inspect/inspect_report.h"
#include "tools/inspect/inspect_scan.h"
#include "trackio/trackfile.h"
#include "util/cmdline.h"

namespace {

using namespace zephalor;

constexpr const char* kProg = "zephalor-inspect";

constexpr const char* kUsage = R"(Usage: zephalor-inspect [OPTION]... TRACKFILE

Describe the puff-track file TRACKFILE as needed for writing a zephalor control file:
the dataset name, version, label and comments; the projection, datum, units and time
zone; the domain range in km and the start and end of the run, computed as the plot-file
header computes them; then every source the header names, with its type, its number and
its name as zephalor matches it (upper case, trailing blanks dropped), and the number of
snapshot groups and track records the file holds for it.

The file is read once, front to back, with zephalor's own readers: every record is
checked as zephalor checks it, but track records are passed over, not decoded. The First
and Last of a source are the begin of its first snapshot group and the end of its last
one, in file order, taken from the groups' period records, as Gregorian date-hours
YYYYMMDDHH with the seconds past the hour. A source marked as shadowed has the same name
as a later entry of the table; zephalor selects the last entry of a name, so a control
file cannot select the shadowed one. Groups whose source type and number name no source
of the header are counted apart ("Not in header").

When the file holds something zephalor cannot use, what was read up to there is printed;
then standard error receives what zephalor would write to its list file followed by its
halt text, or, for a run-time failure, zephalor's diagnostic and the byte offset reached.

Options:
      --json       write the report as one JSON document; names, comments and all other
                   texts are JSON strings in which every control byte and every byte
                   above 127 is written as \u00XX
      --help       display this help and exit
      --version    output version information and exit

Exit status, as zephalor's on the same file:
  0   the whole file was read
  1   halt: the file holds something zephalor cannot use
  2   bad usage
  8   the track file does not exist; a record shorter than what is read from it
  12  a file cannot be opened or written; the track file ends too early
  16  floating-point overflow or invalid operation computing the domain range
)";

int bad_usage(const std::string& message) {
    return zephalor::usage_error(2, kProg, message);
}

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool have_track = false;
    std::string track;
};

// Returns 0, or the exit status of bad usage.
int parse(int argc, char** argv, Options& o) {
    static constexpr LongOption kLong[] = {{"json", false}, {"help", false}, {"version", false}};
    CommandLine cl;
    std::string error;
    if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc), kLong, cl, error))
        return bad_usage(error);
    o.json = cl.has("json");
    o.help = cl.has("help");
    o.version = cl.has("version");
    if (cl.operands.size() > 1) return bad_usage("extra operand '" + cl.operands[1] + "'");
    if (!cl.operands.empty()) {
        o.track = cl.operands[0];
        o.have_track = true;
    }
    return 0;
}

int run_inspection(const Options& o) {
    TextOut::Options stream;
    stream.cut_at_close = false;
    stream.owns_fd = false;
    TextOut out;
    out.attach(1, "standard output", stream);
    // The list-file explanations and the console line before a calendar halt both go to
    // standard error, in the order written.
    TextOut::Options diag = stream;
    diag.buffer = 4096;
    diag.report_errors = false;
    TextOut err;
    err.attach(2, "standard error", diag);
    const ReportUnit errors{err, err};

    const std::unique_ptr<inspect::Report> report =
        o.json ? inspect::make_json_report(out) : inspect::make_text_report(out);
    TrackFile trk;
    inspect::Inspection ins(trk, errors, *report);
    const std::string name = o.track;
    const std::string label = file_label("track file", name);

    int status = kExitNormal;
    std::string tail; // for standard error, after the explanation
    bool begun = false;
    try {
        trk.attach(open_old(name, "track file", kProg), label);
        report->begin(name);
        begun = true;
        ins.run();
    } catch (const Halt&) {
        status = ending_status(kProg, [&tail](std::string_view t) { tail += t; });
    } catch (...) {
        // A failure says how far the file was read.
        status = ending_status(kProg, [&tail](std::string_view t) { tail += t; });
        if (begun)
            tail += std::string(kProg) + ": " + label + " read up to byte offset " +
                    std::to_string(trk.offset()) + "\n";
    }
    try {
        if (begun) ins.finish(status);
        out.close();
    } catch (const RunFailure& f) {
        tail += f.diagnostic;
        status = kExitIo;
    }
    err.close();
    platform::console_write(2, tail);
    return status;
}

} // namespace

int zephalor::inspect::inspect_main(int argc, char** argv) {
    Options o;
    if (int st = parse(argc, argv, o); st != 0) return st;
    if (o.help) {
        platform::console_write(1, kUsage);
        return 0;
    }
    if (o.version) {
        platform::console_write(1, version_text(kProg));
        return 0;
    }
    if (!o.have_track) return bad_usage("missing track file operand");
    return run_inspection(o);
}

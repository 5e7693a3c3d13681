#include "driver/run.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "driver/comline.h"
#include "fixtext.h"
#include "head.h"
#include "plot/plot_writer.h"
#include "plot/procdat.h"
#include "plot/thread_count.h"
#include "plot/wrthdr.h"
#include "textio/files.h"
#include "textio/halt.h"
#include "textio/listitems.h"
#include "textio/platform.h"
#include "textio/textin.h"
#include "textio/textout.h"
#include "textio/version.h"
#include "trackio/trackfile.h"
#include "trackio/trakhdr.h"
#include "trak.h"

namespace zephalor {
namespace {

constexpr const char* kProg = "zephalor";

// A file name is used up to its last non-blank character; one that is empty then, or
// holds a zero byte, names no file.
std::string file_name(const Text<132>& t) {
    const std::string_view s = trim(t);
    if (s.find('\0') != std::string_view::npos) return {};
    return std::string(s);
}

struct Files {
    TextOut lst;
    TextIn ctl;
    TrackFile trk;
    TextOut plt;
    TextOut con;
};

// Writes what ended the run to standard error and returns its status; for the exception
// being handled. Writes without allocating: the exception may be the lack of memory.
int report_ending(int stderr_fd) {
    return ending_status(
        kProg, [stderr_fd](std::string_view text) { platform::console_write(stderr_fd, text); });
}

// Closes every open file in the order list, control, track, plot, console. Returns false if a
// close failed (its diagnostic is on standard error).
bool close_all(Files& f, int stderr_fd) {
    bool ok = true;
    auto guarded = [&](auto&& close) {
        try {
            close();
        } catch (...) {
            report_ending(stderr_fd);
            ok = false;
        }
    };
    guarded([&] { f.lst.close(); });
    f.ctl.close();
    f.trk.close();
    guarded([&] { f.plt.close(); });
    guarded([&] { f.con.close(); });
    return ok;
}

void run_sequence(Files& f, const RunSetup& setup) {
    f.lst.attach(open_replace(setup.list_name, "list file", kProg),
                 file_label("list file", setup.list_name));

    Text<132> ctlname = text_of<132>("zephalor.inp");
    comline(ctlname, setup.arg1);
    const std::string ctl = file_name(ctlname);
    f.ctl.attach(open_old(ctl, "control file", kProg), file_label("control file", ctl));
    listitems items(f.ctl);
    Text<132> trkname{}; // zero bytes until a value is read
    Text<132> pltname{};
    Text<16> srcreq = blanks<16>();
    items.list_read_chars(trkname);
    items.list_read_chars(pltname);
    items.list_read_chars(srcreq);
    f.ctl.close();

    const std::string trk = file_name(trkname);
    const int trkfd = open_old(trk, "track file", kProg);
    uint64_t track_bytes = 0;
    if (!platform::is_regular(trkfd) || !platform::file_size(trkfd, track_bytes)) track_bytes = 0;
    f.trk.attach(trkfd, file_label("track file", trk));
    const std::string plt = file_name(pltname);
    TextOut::Options plot_options;
    // 256 KiB: the lines are still in the processor's cache when the system copies them.
    plot_options.buffer = setup.plot_buffer == 0 ? std::size_t{1} << 18
                                                 : std::max<std::size_t>(setup.plot_buffer, 4096);
    f.plt.attach(open_unknown(plt, "plot file", kProg), file_label("plot file", plt), plot_options);

    auto head = std::make_unique<Head>();
    auto trak = std::make_unique<Trak>();
    Text<132> comment = blanks<132>(); // line 3 of the plot file when there is no comment
    int32_t itype = 0, isrc = 0;
    const ReportUnit lstu{f.lst, f.con};
    trakhdr(f.trk, f.lst, *head, srcreq, itype, isrc, comment);
    wrthdr(f.plt, lstu, *head, srcreq, itype, isrc, comment);
    const unsigned cpus = platform::cpu_count();
    const int workers = setup.threads > 0 ? setup.threads : auto_workers(track_bytes, cpus);
    if (workers <= 1) {
        procdat(f.trk, f.plt, lstu, *trak, itype, isrc);
    } else {
        PipelineShape shape;
        shape.workers = setup.threads > 0 ? workers : auto_pipeline_workers(workers, cpus);
        if (setup.workers >= 0) shape.workers = setup.workers;
        if (setup.chunk_records > 0) shape.chunk_records = setup.chunk_records;
        procdat_threads(f.trk, f.plt, lstu, itype, isrc, shape);
    }
}

} // namespace

const char* const kUsage = R"(Usage: zephalor [CONTROLFILE]

Extract the puff tracks of one emission source from a puff-tracking file into a text
plot file, as the control file CONTROLFILE says (default: zephalor.inp in the working
directory). The control file holds three values, one per line, each quoted when it
contains a blank, a comma or a slash:

  'runs/track.dat'    the track file (read only)
  'plots/stack2.plt'  the plot file (written over from its first byte)
  STACK2              the source name (letter case does not matter)

The plot file gets a header (projection, datum, units, time zone, the source, the domain
range, the start and end of the run) and one line of 15 values per track record of the
source, with every date as a Gregorian date-hour YYYYMMDDHH. Diagnostics go to the list
file ZEPHALOR.LST in the working directory.

Options (only when no file of that name exists):
      --help       display this help and exit
      --version    output version information and exit

Environment:
  ZEPHALOR_THREADS  threads composing the lines: 1 runs single-threaded, N (2 to 256)
                    uses N worker threads; unset or any other value: chosen from the
                    track file's size and the processors. The output is the same.

Exit status:
  0   normal end
  1   halt: the track file holds something zephalor cannot use; see ZEPHALOR.LST
  8   the control or track file does not exist; a track record shorter than what is read
  12  a file cannot be created, opened, read or written; a file ends too early
  16  floating-point overflow or invalid operation computing the domain range

The manual: man zephalor (in the source tree: man -l man/zephalor.1).
)";

int zephalor_main(const RunSetup& given) {
    RunSetup setup = given;
    if (setup.threads == 0) setup.threads = threads_from_env(std::getenv("ZEPHALOR_THREADS"));
    if (setup.arg1 != nullptr) {
        const std::string_view a = setup.arg1;
        if ((a == "--help" || a == "--version") &&
            platform::look_up(setup.arg1) == platform::Lookup::missing) {
            platform::console_write(setup.stdout_fd,
                                    a == "--help" ? std::string_view(kUsage) : version_text(kProg));
            return kExitNormal;
        }
    }
    return run_zephalor(setup);
}

int run_zephalor(const RunSetup& setup) {
    Files f;
    int status = kExitNormal;
    try {
        TextOut::Options console;
        console.buffer = 256;
        console.cut_at_close = false;
        console.owns_fd = false;
        console.report_errors = false;
        f.con.attach(setup.stdout_fd, "standard output", console);
        run_sequence(f, setup);
    } catch (...) {
        f.con.flush(); // the console line a calendar halt writes comes before its text
        status = report_ending(setup.stderr_fd);
    }
    if (!close_all(f, setup.stderr_fd)) status = kExitIo;
    return status;
}

} // namespace zephalor

// Fuzz harness: the whole program, in process, on one track file.
//
// Input: the track file's bytes, then one trailer byte that sets up the rest of the run
// (an empty input is an empty track file with trailer 0):
//   bits 0-2  the source name on control line 3 (kSources below: names of generated
//             track files in several spellings, a name that is rarely present, a null
//             value, a quoted name and a repeat count);
//   bits 3-4  the plot file before the run: 0 absent, 1 an older file that is longer
//             than any header, 2 a directory (cannot be opened), 3 as the last run left it;
//   bit  5    CR LF line ends in the control file instead of LF;
//   bit  6    the track file is named through a symbolic link;
//   bit  7    the control file names a missing track file.
//
// Each run gets its own control, track, plot and list files in a private temporary
// directory (under /dev/shm when there is one, else $TMPDIR or /tmp), all named by
// absolute paths; standard output and standard error go to /dev/null. The run must
// return to the harness with one of the program's exit statuses, with no descriptor left
// open, and leave files that obey the closing rules:
//   - the list and plot files are empty or end with CR LF;
//   - after a normal end the list file is empty;
//   - an older plot file is either untouched or cut after the last line written;
//   - a plot file that cannot be opened, or a missing track file, ends the run with the
//     status of that failure.
// A broken rule prints what went wrong and aborts.
//
// The same files are then run twice more, with the plot file's buffer cut to 4096 bytes so
// that its flushes fall between the lines of even a small file: single-threaded, and with
// four worker threads in chunks of 200 records. Both runs must give the same status, list
// and plot files, standard output and standard error. Unless the plot file is a
// directory, the pair is run once more with the plot file on /dev/full, where the first
// flush fails: whether a halt or a failure comes before it must not depend on threads.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/run.h"
#include "fuzz_files.h"
#include "textio/halt.h"

namespace {

using namespace fuzz;

constexpr const char* kSources[8] = {
    "STACK001",       // the generator's default selected source
    "stack002",       // lower case: matched without regard to case
    "  Stack003  x",  // leading blanks skipped, the rest of the line ignored
    "STACK010",       // present only in files with ten or more sources
    "NOSUCHSOURCE99", // normally not found: the listing and the halt
    ",",              // null value: the name stays blank
    "'STACK001' the selected source",
    "2*STACK001", // a repeat count before the value
};

constexpr std::size_t kOldPlotSize = 3000;

struct Workspace {
    std::string dir, ctl, trk, link, plt, lst, missing, out, err;
    int null_fd = -1;

    Workspace() {
        dir = make_temp_dir("zephalor-fuzz");
        ctl = dir + "/zephalor.inp";
        trk = dir + "/track.dat";
        link = dir + "/track-link.dat";
        plt = dir + "/out.plt";
        lst = dir + "/ZEPHALOR.LST";
        missing = dir + "/missing.dat";
        out = dir + "/stdout";
        err = dir + "/stderr";
        if (::symlink(trk.c_str(), link.c_str()) != 0)
            die("cannot link %s: %s", link.c_str(), std::strerror(errno));
        null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) die("cannot open /dev/null: %s", std::strerror(errno));
    }
    ~Workspace() {
        for (const std::string* p : {&ctl, &trk, &link, &plt, &lst, &out, &err})
            ::unlink(p->c_str());
        ::rmdir(plt.c_str());
        ::rmdir(dir.c_str());
        ::close(null_fd);
    }
};

Workspace& workspace() {
    static Workspace ws; // destroyed at exit: the directory goes away with the process
    return ws;
}

// What a run leaves: its status, the list and plot files, both console streams.
struct Result {
    int status = -1;
    bool have_plot = false;
    std::string plot, list, out, err;
    bool operator==(const Result&) const = default;
};

// The plot file as it stands before a run, to be put back for the next: absent, a file
// (with its bytes), a directory or a link to /dev/full.
struct PlotBefore {
    enum { absent, file, directory, full } kind = absent;
    std::string bytes;
};

PlotBefore plot_before(const std::string& path) {
    PlotBefore b;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return b;
    if (S_ISDIR(st.st_mode)) {
        b.kind = PlotBefore::directory;
    } else if (S_ISLNK(st.st_mode)) {
        b.kind = PlotBefore::full;
    } else {
        b.kind = PlotBefore::file;
        if (!read_file(path, b.bytes)) die("cannot read %s", path.c_str());
    }
    return b;
}

void put_back(const std::string& path, const PlotBefore& b) {
    if (b.kind == PlotBefore::directory) return; // a run never changes a directory
    remove_path(path);
    if (b.kind == PlotBefore::file) write_file(path, b.bytes);
    if (b.kind == PlotBefore::full && ::symlink("/dev/full", path.c_str()) != 0)
        die("cannot link %s: %s", path.c_str(), std::strerror(errno));
}

Result run_small_buffer(const Workspace& ws, int threads, int workers = -1) {
    zephalor::RunSetup setup;
    setup.arg1 = ws.ctl.c_str();
    setup.list_name = ws.lst;
    setup.stdout_fd = open_output(ws.out);
    setup.stderr_fd = open_output(ws.err);
    setup.threads = threads;
    setup.workers = workers;
    setup.plot_buffer = 4096;
    setup.chunk_records = 200;
    Result r;
    r.status = zephalor::run_zephalor(setup);
    ::close(setup.stdout_fd);
    ::close(setup.stderr_fd);
    r.have_plot = read_file(ws.plt, r.plot);
    if (!read_file(ws.lst, r.list)) die("no list file after the run (status %d)", r.status);
    if (!read_file(ws.out, r.out) || !read_file(ws.err, r.err)) die("console files missing");
    return r;
}

// Runs the workspace's files single-threaded and on worker threads, each from the same
// plot file, and dies when the runs differ.
void compare_runs(const Workspace& ws, const char* plot) {
    const PlotBefore before = plot_before(ws.plt);
    const Result one = run_small_buffer(ws, 1);
    // Four workers, and none (the reading and the writing thread composing the lines).
    for (const int workers : {4, 0}) {
        put_back(ws.plt, before);
        const Result threaded = run_small_buffer(ws, 4, workers);
        if (threaded == one) continue;
        die("single-threaded and threaded runs (%d workers) differ (plot file %s): status "
            "%d/%d, plot %zu/%zu bytes%s, list %zu/%zu bytes%s, stdout %s, stderr %s",
            workers, plot, one.status, threaded.status, one.plot.size(), threaded.plot.size(),
            one.plot == threaded.plot ? "" : " (differ)", one.list.size(), threaded.list.size(),
            one.list == threaded.list ? "" : " (differ)",
            one.out == threaded.out ? "same" : "differs",
            one.err == threaded.err ? "same" : "differs");
    }
}

void compare_paths(const Workspace& ws) {
    compare_runs(ws, "as set up");
    const PlotBefore after = plot_before(ws.plt);
    if (after.kind == PlotBefore::directory) return;
    remove_path(ws.plt);
    if (::symlink("/dev/full", ws.plt.c_str()) != 0)
        die("cannot link %s: %s", ws.plt.c_str(), std::strerror(errno));
    compare_runs(ws, "on /dev/full");
    put_back(ws.plt, after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::set_harness_name("fuzz_run");
    Workspace& ws = workspace();
    const uint8_t trailer = size > 0 ? data[size - 1] : 0;
    const std::string_view track(reinterpret_cast<const char*>(data), size > 0 ? size - 1 : 0);

    const char* source = kSources[trailer & 7];
    const int plot_mode = (trailer >> 3) & 3;
    const char* eol = (trailer & 0x20) != 0 ? "\r\n" : "\n";
    const bool via_link = (trailer & 0x40) != 0;
    const bool track_missing = (trailer & 0x80) != 0;

    write_file(ws.trk, track);
    const std::string& named = track_missing ? ws.missing : via_link ? ws.link : ws.trk;
    write_file(ws.ctl,
               "'" + named + "'   track file" + eol + "\"" + ws.plt + "\"" + eol + source + eol);

    static const std::string old_plot = [] {
        std::string s;
        while (s.size() < kOldPlotSize) s += "OLD PLOT LINE WITHOUT A CARRIAGE RETURN\n";
        return s;
    }();
    if (plot_mode == 0 || plot_mode == 1) remove_path(ws.plt);
    if (plot_mode == 1) write_file(ws.plt, old_plot);
    std::string plt;
    const bool had_old =
        plot_mode == 1 || (plot_mode == 3 && read_file(ws.plt, plt) && plt == old_plot);
    if (plot_mode == 2) {
        remove_path(ws.plt);
        if (::mkdir(ws.plt.c_str(), 0755) != 0)
            die("cannot make %s: %s", ws.plt.c_str(), std::strerror(errno));
    }

    const PlotBefore plot_at_start = plot_before(ws.plt);
    const FdSet before = open_fds();
    zephalor::RunSetup setup;
    setup.arg1 = ws.ctl.c_str();
    setup.list_name = ws.lst;
    setup.stdout_fd = ws.null_fd;
    setup.stderr_fd = ws.null_fd;
    const int status = zephalor::run_zephalor(setup);
    if (!(open_fds() == before)) die("descriptors left open (status %d)", status);

    using namespace zephalor;
    if (status != kExitNormal && status != kExitHalt && status != kExitMissing &&
        status != kExitIo && status != kExitFloat)
        die("unexpected exit status %d", status);
    if (track_missing && status != kExitMissing) die("a missing track file gave status %d", status);
    if (!track_missing && plot_mode == 2 && status != kExitIo)
        die("a plot file that is a directory gave status %d", status);

    std::string lst;
    if (!read_file(ws.lst, lst)) die("no list file after the run (status %d)", status);
    if (!lst.empty() && !ends_with_crlf(lst))
        die("list file not ended by CR LF (status %d)", status);
    if (status == kExitNormal && !lst.empty()) die("normal end with a non-empty list file");

    if (plot_mode != 2 && read_file(ws.plt, plt)) {
        const bool untouched = had_old && plt == old_plot;
        if (!untouched && !plt.empty() && !ends_with_crlf(plt))
            die("plot file not ended by CR LF (status %d)", status);
        if (status == kExitNormal && plt.empty()) die("normal end without a plot header");
    } else if (status == kExitNormal) {
        die("normal end without a plot file");
    }

    put_back(ws.plt, plot_at_start);
    compare_paths(ws);
    return 0;
}

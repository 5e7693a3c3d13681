#include "driver/run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/comline.h"
#include "driver/halt.h"
#include "driver/listitems.h"
#include "driver/textin.h"
#include "driver/textout.h"
#include "fixtext.h"
#include "head.h"
#include "plot/procdat.h"
#include "plot/wrthdr.h"
#include "trackio/trackfile.h"
#include "trackio/trakhdr.h"
#include "trak.h"

namespace zephalor {
namespace {

// A file name is used up to its last non-blank character; one that is empty then, or
// holds a zero byte, names no file.
std::string file_name(const Text<132>& t) {
    std::size_t n = t.size();
    while (n > 0 && t[n - 1] == ' ') --n;
    std::string_view s(t.data(), n);
    if (s.find('\0') != std::string_view::npos) return {};
    return std::string(s);
}

std::string quoted(const std::string& role, const std::string& name) {
    return role + " '" + name + "'";
}

// Old rule: the file must exist (status 8 otherwise) and be readable as a file (12).
int open_old(const std::string& name, const std::string& role) {
    const std::string label = quoted(role, name);
    struct stat st;
    if (name.empty() || (::stat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)))
        fail(kExitMissing, "zephalor: " + label + " does not exist\n");
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(kExitIo, "zephalor: cannot open " + label + ": " + std::strerror(errno) + "\n");
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(kExitIo, "zephalor: cannot open " + label + ": " + std::strerror(EISDIR) + "\n");
    }
    return fd;
}

// Replace rule (list file): created, or emptied when it exists.
int open_replace(const std::string& name, const std::string& role) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(kExitIo, "zephalor: cannot create " + quoted(role, name) + ": " +
                          std::strerror(errno) + "\n");
    return fd;
}

// Unknown rule (plot file): opened as it is, or created; it is written from its first
// byte and cut after its last line when closed.
int open_unknown(const std::string& name, const std::string& role) {
    if (name.empty())
        fail(kExitIo, "zephalor: cannot create the " + role + ": the control file names no file\n");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(kExitIo, "zephalor: cannot open " + quoted(role, name) + ": " +
                          std::strerror(errno) + "\n");
    return fd;
}

void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t k = ::write(fd, s.data(), s.size());
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return; // the console text is lost; the run still ends as it would
        s.remove_prefix(static_cast<std::size_t>(k));
    }
}

struct Files {
    TextOut lst;
    TextIn ctl;
    TrackFile trk;
    TextOut plt;
    TextOut con;
};

// Closes every open file in the order list, control, track, plot. Returns false if a
// close failed (its diagnostic is on standard error).
bool close_all(Files& f, int stderr_fd) {
    bool ok = true;
    auto guarded = [&](auto&& close) {
        try {
            close();
        } catch (const RunFailure& e) {
            write_all(stderr_fd, e.diagnostic);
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
    f.lst.attach(open_replace(setup.list_name, "list file"), quoted("list file", setup.list_name));

    Text<132> ctlname = text_of<132>("zephalor.inp");
    comline(ctlname, setup.arg1);
    const std::string ctl = file_name(ctlname);
    f.ctl.attach(open_old(ctl, "control file"), quoted("control file", ctl));
    listitems items(f.ctl);
    Text<132> trkname{}; // zero bytes until a value is read
    Text<132> pltname{};
    Text<16> srcreq = blanks<16>();
    items.list_read_chars(trkname);
    items.list_read_chars(pltname);
    items.list_read_chars(srcreq);
    f.ctl.close();

    const std::string trk = file_name(trkname);
    f.trk.attach(open_old(trk, "track file"), quoted("track file", trk));
    const std::string plt = file_name(pltname);
    TextOut::Options plot_options;
    plot_options.buffer = 1 << 20;
    f.plt.attach(open_unknown(plt, "plot file"), quoted("plot file", plt), plot_options);

    auto head = std::make_unique<Head>();
    auto trak = std::make_unique<Trak>();
    Text<132> comment = blanks<132>(); // line 3 of the plot file when there is no comment
    int32_t itype = 0, isrc = 0;
    const ReportUnit lstu{f.lst, f.con};
    trakhdr(f.trk, f.lst, *head, srcreq, itype, isrc, comment);
    wrthdr(f.plt, lstu, *head, srcreq, itype, isrc, comment);
    procdat(f.trk, f.plt, lstu, *trak, itype, isrc);
}

} // namespace

int run_zephalor(const RunSetup& setup) {
    Files f;
    TextOut::Options console;
    console.buffer = 256;
    console.cut_at_close = false;
    console.owns_fd = false;
    console.report_errors = false;
    f.con.attach(setup.stdout_fd, "standard output", console);

    int status = kExitNormal;
    try {
        run_sequence(f, setup);
    } catch (const Halt& h) {
        f.con.flush();
        write_all(setup.stderr_fd, std::string(h.text) + "\n");
        status = kExitHalt;
    } catch (const RunFailure& e) {
        write_all(setup.stderr_fd, e.diagnostic);
        status = e.status;
    }
    if (!close_all(f, setup.stderr_fd)) status = kExitIo;
    return status;
}

} // namespace zephalor

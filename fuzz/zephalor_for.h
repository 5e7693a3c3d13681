// What the harnesses of the other programs compare with: zephalor's own run on the same
// track file, selecting one source.
#pragma once

#include <string>
#include <unistd.h>

#include "driver/run.h"
#include "fuzz_files.h"
#include "textio/halt.h"
#include "tools/trackgen/trackwriter.h"

namespace fuzz {

// Whether `status` is one of the statuses the programs end with.
inline bool known_status(int status) {
    using namespace zephalor;
    return status == kExitNormal || status == kExitHalt || status == kExitMissing ||
           status == kExitIo || status == kExitFloat;
}

// The files of a zephalor run, all in one directory: the track file it reads and the
// control, plot, list and console files it is given.
struct ZephalorFiles {
    std::string trk, ctl, plt, lst, out, err;
    explicit ZephalorFiles(const std::string& dir)
        : trk(dir + "/track.dat"), ctl(dir + "/z.inp"), plt(dir + "/z.plt"),
          lst(dir + "/ZEPHALOR.LST"), out(dir + "/stdout"), err(dir + "/stderr") {}
};

// What a run leaves: its status, its plot file (empty when none was written), its list
// file and console texts.
struct ZephalorResult {
    int status = -1;
    std::string plot, list, out, err;
};

// zephalor, single-threaded, selecting `source`; every file but the track file is removed
// again afterwards.
inline ZephalorResult run_zephalor_for(const ZephalorFiles& f, const std::string& source) {
    write_file(f.ctl, zephalor::trackgen::control_file_text(f.trk, f.plt, source));
    remove_path(f.plt);
    zephalor::RunSetup setup;
    setup.arg1 = f.ctl.c_str();
    setup.list_name = f.lst;
    setup.threads = 1;
    setup.stdout_fd = open_output(f.out);
    setup.stderr_fd = open_output(f.err);
    ZephalorResult z;
    z.status = zephalor::run_zephalor(setup);
    ::close(setup.stdout_fd);
    ::close(setup.stderr_fd);
    (void)read_file(f.plt, z.plot);
    if (!read_file(f.lst, z.list) || !read_file(f.out, z.out) || !read_file(f.err, z.err))
        die("zephalor's list or console files missing");
    for (const std::string* p : {&f.ctl, &f.plt, &f.lst, &f.out, &f.err}) remove_path(*p);
    return z;
}

} // namespace fuzz

// zephalor-split TRACKFILE OUTDIR [--source NAME]...: the plot file of every source of a
// track file, in one pass.
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plot/thread_count.h"
#include "textio/platform.h"
#include "tools/split/split.h"
#include "util/cmdline.h"

#ifndef ZEPHALOR_VERSION
#error "ZEPHALOR_VERSION must be defined by the build"
#endif

namespace {

using namespace zephalor;

constexpr const char* kProg = "zephalor-split";

constexpr const char* kUsage = R"(Usage: zephalor-split [OPTION]... TRACKFILE OUTDIR

Write the plot file of every emission source of the puff-track file TRACKFILE into the
directory OUTDIR (created when missing, parents included), reading the track file once.
Each plot file is byte for byte the one zephalor writes when that source is the one
selected, including how it ends when zephalor's run for it would end early.

Files in OUTDIR:
  NAME.plt       one plot file per source: the source name upper-cased, trailing blanks
                 removed, every byte other than A-Z a-z 0-9 . _ - as '_', "source" for
                 an empty name; sources whose names would be equal (letter case
                 ignored) get -TYPE-NUMBER before .plt. Written over from the first
                 byte and cut after the last line, as zephalor writes them.
  sources.csv    type,number,name,file,groups,records,status: one row per source in
                 header order, with the snapshot groups read and data lines written
                 for it, and the exit status its zephalor run would end with
  ZEPHALOR.LST   the list file: for a source whose run alone would halt, a line naming
                 it and then zephalor's explanation; an ending that every source meets
                 at the same point, written once as zephalor writes it

Options:
      --source NAME      only this source (repeatable), matched as zephalor matches
                         the control file's name: its first 16 characters, letter case
                         ignored, the last match when a name occurs twice
      --open-files N     keep at most N plot files open at a time (default: from the
                         open-file limit, at most 128; never more than 1024); the
                         others are reopened where they left off
      --help             display this help and exit
      --version          output version information and exit

Environment:
  ZEPHALOR_THREADS  threads composing the lines, as for zephalor: 1 runs single-threaded,
                    N (2 to 256) uses N worker threads; unset or any other value: chosen
                    from the track file's size and the processors. The output is the same.

Exit status: 0 when every plot file is complete; otherwise the highest status of a
source, as zephalor's: 1 halt (see OUTDIR/ZEPHALOR.LST), 8 the track file does not exist
or a record is too short, 12 a file cannot be created, read or written, or the track
file ends too early, 16 floating-point overflow computing the domain range; 2 bad usage.
A track header zephalor cannot use, or a --source name that is not in the file, ends the
run as zephalor's would, before any plot file is written.

The manual: man zephalor (section zephalor-split).
)";

int bad_usage(const std::string& message) { return zephalor::usage_error(2, kProg, message); }

struct Parsed {
    split::SplitOptions run;
    bool help = false;
    bool version = false;
    int operands = 0;
};

bool count_value(std::string_view v, std::size_t& n) {
    const char* end = v.data() + v.size();
    auto [p, ec] = std::from_chars(v.data(), end, n);
    return ec == std::errc() && p == end && n >= 1;
}

// Returns 0, or the exit status of bad usage.
int parse(int argc, char** argv, Parsed& o) {
    static constexpr LongOption kLong[] = {
        {"source", true}, {"open-files", true}, {"help", false}, {"version", false}};
    CommandLine cl;
    std::string error;
    if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc), kLong, cl, error))
        return bad_usage(error);
    for (const CommandLine::Option& opt : cl.options) {
        if (opt.name == "source") o.run.sources.push_back(opt.value);
        if (opt.name == "open-files" && !count_value(opt.value, o.run.open_files))
            return bad_usage("invalid number of open files '" + opt.value + "'");
    }
    o.help = cl.has("help");
    o.version = cl.has("version");
    if (cl.operands.size() > 2) return bad_usage("extra operand '" + cl.operands[2] + "'");
    o.operands = static_cast<int>(cl.operands.size());
    if (o.operands > 0) o.run.track = cl.operands[0];
    if (o.operands > 1) o.run.outdir = cl.operands[1];
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::init_console();
    platform::Arguments args(argc, argv);
    Parsed o;
    if (int st = parse(args.argc(), args.argv(), o); st != 0) return st;
    if (o.help) {
        platform::console_write(1, kUsage);
        return 0;
    }
    if (o.version) {
        platform::console_write(1, std::string(kProg) + " (ZEPHALOR) " ZEPHALOR_VERSION "\n");
        return 0;
    }
    if (o.operands == 0) return bad_usage("missing track file operand");
    if (o.operands == 1)
        return bad_usage("missing output directory operand after '" + o.run.track + "'");
    o.run.threads = threads_from_env(std::getenv("ZEPHALOR_THREADS"));
    return split::run_split(o.run);
}

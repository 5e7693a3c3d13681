#include "tools/split/split_main.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "plot/thread_count.h"
#include "textio/platform.h"
#include "textio/version.h"
#include "util/cmdline.h"

namespace zephalor::split {
namespace {

constexpr const char* kProg = "zephalor-split";

bool count_value(std::string_view v, std::size_t& n) {
    const char* end = v.data() + v.size();
    auto [p, ec] = std::from_chars(v.data(), end, n);
    return ec == std::errc() && p == end && n >= 1;
}

} // namespace

const char* const kSplitUsage = R"(Usage: zephalor-split [OPTION]... TRACKFILE OUTDIR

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

bool parse_split_args(const std::vector<std::string>& args, SplitArgs& o, std::string& error) {
    static constexpr LongOption kLong[] = {
        {"source", true}, {"open-files", true}, {"help", false}, {"version", false}};
    CommandLine cl;
    if (!parse_command_line(args, kLong, cl, error)) return false;
    for (const CommandLine::Option& opt : cl.options) {
        if (opt.name == "source") o.run.sources.push_back(opt.value);
        if (opt.name == "open-files" && !count_value(opt.value, o.run.open_files)) {
            error = "invalid number of open files '" + opt.value + "'";
            return false;
        }
    }
    o.help = cl.has("help");
    o.version = cl.has("version");
    if (cl.operands.size() > 2) {
        error = "extra operand '" + cl.operands[2] + "'";
        return false;
    }
    if (!cl.operands.empty()) o.run.track = cl.operands[0];
    if (cl.operands.size() > 1) o.run.outdir = cl.operands[1];
    if (o.help || o.version || cl.operands.size() == 2) return true;
    error = cl.operands.empty() ? std::string("missing track file operand")
                                : "missing output directory operand after '" + o.run.track + "'";
    return false;
}

int split_main(int argc, char** argv) {
    SplitArgs o;
    std::string error;
    if (!parse_split_args(std::vector<std::string>(argv + 1, argv + argc), o, error))
        return usage_error(2, kProg, error);
    if (o.help) {
        platform::console_write(1, kSplitUsage);
        return 0;
    }
    if (o.version) {
        platform::console_write(1, version_text(kProg));
        return 0;
    }
    o.run.threads = threads_from_env(std::getenv("ZEPHALOR_THREADS"));
    return run_split(o.run);
}

} // namespace zephalor::split

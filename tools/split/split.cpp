#include "tools/split/split.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fixtext.h"
#include "head.h"
#include "params.h"
#include "plot/chunk_pool.h"
#include "plot/data_line.h"
#include "plot/scan_groups.h"
#include "plot/thread_count.h"
#include "plot/threaded_reader.h"
#include "plot/wrthdr.h"
#include "textio/files.h"
#include "textio/halt.h"
#include "textio/listline.h"
#include "textio/platform.h"
#include "textio/textout.h"
#include "tools/split/file_names.h"
#include "tools/split/plot_files.h"
#include "tools/split/progress.h"
#include "trackio/find_source.h"
#include "trackio/trackfile.h"
#include "trackio/trakhdr.h"
#include "trak.h"
#include "util/calendar.h"

namespace zephalor::split {
namespace {

constexpr const char* kProg = "zephalor-split";

// A track file this large shows a progress line on a terminal.
constexpr uint64_t kProgressBytes = 100'000'000;

// Plot files open at once by default, and what is left of the open-file limit for the
// program's other files (the console, the track and list files, the source table). The
// buffers of the open plot files take at most kBuffers bytes together, whatever number
// is asked for (up to kMostOpen).
constexpr std::size_t kMaxOpen = 128;
constexpr std::size_t kMostOpen = 1024;
constexpr std::size_t kOtherFiles = 16;
constexpr std::size_t kPlotBuffer = 32 * 1024;
constexpr std::size_t kBuffers = 8 << 20;

// What the run keeps of each source it writes.
struct Source {
    int32_t type = 0;
    int32_t number = 0;
    std::size_t file = 0; // in PlotFiles
    int64_t groups = 0;   // snapshot groups read for it
    int64_t records = 0;  // data lines written
    int status = kExitNormal;
    bool writing = false; // its plot file is still being written
};

class SplitRun final : public GroupSink, public PlotFiles::Failures {
  public:
    explicit SplitRun(const SplitOptions& o)
        : o_(o), head_(std::make_unique<Head>()), trak_(std::make_unique<Trak>()),
          index_(std::make_unique<int32_t[]>(static_cast<std::size_t>(MXTYPES) * MXSRC)),
          lines_(std::make_unique<char[]>(static_cast<std::size_t>(MXTRAK) * kDataLineRoom)),
          progress_(o.stderr_fd, "", 0, false) {}

    int run();

    // The snapshot groups, one at a time (or composed on worker threads and delivered
    // in file order by ThreadedGroups).
    bool wants(int32_t src_type, int32_t src_num) override {
        progress_.update(trk_.offset());
        const Source* s = source_at(src_type, src_num);
        return s != nullptr && s->writing;
    }
    void group(const Group& g, Trak& trak) override {
        Source& s = *source_at(g.per.src_type, g.per.src_num);
        ++s.groups;
        deliver(s, g, compose_group(lines_.get(), g, trak, dates_), trak);
    }
    bool finished() override { return writing_ == 0; }

    // A plot file that cannot be written ends its source with status 12.
    void failed(std::size_t file, const std::string& diagnostic) override {
        say(diagnostic);
        Source& s = sources_[file];
        s.status = kExitIo;
        if (s.writing) {
            s.writing = false;
            --writing_;
        }
    }

  private:
    friend class ThreadedGroups;
    template <class F> int ending_of(F&& f);
    void scan();
    void say(const std::string& text) {
        progress_.interrupt();
        platform::console_write(o_.stderr_fd, text);
    }
    void open_inputs();
    void select_sources();
    int write_headers();
    void deliver(Source& s, const Group& g, const GroupLines& c, const Trak& trak);
    void deliver(Source& s, const char* lines, std::size_t bytes, int32_t composed, int32_t ntrk,
                 int32_t bad_julian);
    void halt_source(Source& s, int32_t julian);
    void end_source(Source& s, int status);
    int write_table();
    Source* source_at(int32_t type, int32_t number) {
        if (type < 1 || type > head_->ntypes || number < 1 || number > head_->nsrc(type))
            return nullptr;
        const int32_t i = index_[static_cast<std::size_t>(type - 1) * MXSRC +
                                 static_cast<std::size_t>(number - 1)];
        return i < 0 ? nullptr : &sources_[static_cast<std::size_t>(i)];
    }
    std::string_view name_of(const Source& s) const {
        return trim(head_->srcname(s.number, s.type));
    }
    // "'STACK002', type 1, number 2"
    std::string source_text(const Source& s) const {
        return "'" + std::string(name_of(s)) + "', type " + std::to_string(s.type) + ", number " +
               std::to_string(s.number);
    }

    const SplitOptions& o_;
    TextOut lst_;
    TextOut con_;
    std::string quiet_text_; // the console line of a source's own halt, dropped
    TextOut quiet_con_;
    const ReportUnit lstu_{lst_, con_};
    const ReportUnit quiet_{lst_, quiet_con_};
    TrackFile trk_;
    uint64_t track_size_ = 0;
    std::unique_ptr<Head> head_;
    std::unique_ptr<Trak> trak_;
    Text<132> comment_ = blanks<132>(); // line 3 of the plot files when there is no comment
    std::vector<Source> sources_;       // in header order
    std::unique_ptr<int32_t[]> index_;  // of (type, number): the source, or -1
    std::unique_ptr<PlotFiles> files_;
    std::unique_ptr<char[]> lines_; // the data lines of one group
    SnapshotDates dates_;
    Progress progress_;
    std::size_t writing_ = 0; // sources whose plot files are still being written
};

// Runs f. A halt or a run-time failure that ends it is told on the console as zephalor
// tells it, and its status returned; 0 when f returned.
template <class F> int SplitRun::ending_of(F&& f) {
    try {
        f();
        return kExitNormal;
    } catch (...) {
        std::string text;
        const int status = ending_status(kProg, [&text](std::string_view t) { text += t; });
        con_.flush(); // the console line a calendar halt writes comes before its text
        say(text);
        return status;
    }
}

void SplitRun::open_inputs() {
    int err = 0;
    if (!platform::make_directories(o_.outdir, err))
        fail(kExitIo, std::string(kProg) + ": cannot create output directory '" + o_.outdir +
                          "': " + platform::error_text(err) + "\n");
    const std::string list = path_in(o_.outdir, kListName);
    TextOut::Options lo;
    lo.prog = kProg;
    lst_.attach(open_replace(list, "list file", kProg), file_label("list file", list), lo);
    const int fd = open_old(o_.track, "track file", kProg);
    if (!platform::file_size(fd, track_size_)) track_size_ = 0;
    trk_.attach(fd, file_label("track file", o_.track));
    read_header(trk_, lst_, *head_, comment_);
    upcase_names(lst_, *head_);
}

// Every source of the header, or the ones named, each found as zephalor finds the
// control file's name; a name that is not there halts with zephalor's listing.
void SplitRun::select_sources() {
    const Head& h = *head_;
    std::fill_n(index_.get(), static_cast<std::size_t>(MXTYPES) * MXSRC, -1);
    auto at = [&](int32_t i, int32_t j) -> int32_t& {
        return index_[static_cast<std::size_t>(i - 1) * MXSRC + static_cast<std::size_t>(j - 1)];
    };
    for (const std::string& name : o_.sources) {
        Text<16> srcreq = text_of<16>(name);
        int32_t itype = 0, isrc = 0;
        find_source(lst_, h, srcreq, itype, isrc);
        at(itype, isrc) = 0;
    }
    for (int32_t i = 1; i <= h.ntypes; ++i)
        for (int32_t j = 1; j <= h.nsrc(i); ++j) {
            if (!o_.sources.empty() && at(i, j) < 0) continue;
            at(i, j) = static_cast<int32_t>(sources_.size());
            Source s;
            s.type = i;
            s.number = j;
            sources_.push_back(s);
        }
}

// Opens every plot file and writes its header: the lines before and after the source
// line are made once. Returns the status of an ending met in the header (0 for none).
int SplitRun::write_headers() {
    std::vector<NamedSource> named;
    named.reserve(sources_.size());
    for (const Source& s : sources_)
        named.push_back({view(head_->srcname(s.number, s.type)), s.type, s.number});
    const std::vector<std::string> names = plot_file_names(named);

    PlotFiles::Options po;
    const std::size_t limit = platform::open_file_limit();
    po.max_open = o_.open_files != 0 ? std::min(o_.open_files, kMostOpen)
                                     : std::clamp(limit > kOtherFiles ? limit - kOtherFiles : 1,
                                                  std::size_t{1}, kMaxOpen);
    po.buffer = std::min(kPlotBuffer, kBuffers / po.max_open);
    po.prog = kProg;
    files_ = std::make_unique<PlotFiles>(o_.outdir, po, *this);
    for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i].file = files_->add(names[i]);

    std::string front, back, line;
    TextOut text;
    text.attach_memory(front, "plot-file header");
    wrthdr_front(text, *head_, comment_);
    text.close();
    // An ending here is every source's: its text is written once, and every file keeps
    // the header lines before it.
    text.attach_memory(back, "plot-file header");
    const int ending = ending_of([&] { wrthdr_back(text, lstu_, *head_); });
    text.close();

    text.attach_memory(line, "plot-file header");
    for (Source& s : sources_) {
        line.clear();
        wrthdr_source(text, head_->srcname(s.number, s.type), s.type, s.number);
        text.flush();
        files_->write(s.file, front);
        files_->write(s.file, line);
        files_->write(s.file, back);
        if (!files_->failed(s.file)) {
            s.writing = true;
            ++writing_;
        }
    }
    text.close();
    return ending;
}

void SplitRun::deliver(Source& s, const Group& g, const GroupLines& c, const Trak& trak) {
    deliver(s, lines_.get(), static_cast<std::size_t>(c.end - lines_.get()), c.lines, g.per.ntrk,
            c.lines < g.per.ntrk ? trak.ss_dathr[c.lines] : 0);
}

// The lines composed of a group of the source; fewer than ntrk end its run, at a record
// whose snapshot date-hour bad_julian is not in its year.
void SplitRun::deliver(Source& s, const char* lines, std::size_t bytes, int32_t composed,
                       int32_t ntrk, int32_t bad_julian) {
    s.records += composed;
    files_->write(s.file, lines, bytes);
    if (composed < ntrk && s.writing) halt_source(s, bad_julian);
}

// A snapshot day of the source's own records that is not a day of its year: its run alone
// halts. The list file names the source before zephalor's report; the console line that
// precedes a calendar halt is not written, and the halt text names the source.
void SplitRun::halt_source(Source& s, int32_t julian) {
    {
        listline l(lst_);
        l.list_chars("Source " + source_text(s) + ":");
        l.list_end();
    }
    try {
        (void)julian_to_gregorian(quiet_, julian);
    } catch (const Halt& h) {
        say(std::string(kProg) + ": source " + source_text(s) + ": " + h.text + "\n");
    }
    quiet_text_.clear();
    end_source(s, kExitHalt);
}

void SplitRun::end_source(Source& s, int status) {
    if (!s.writing) return;
    s.writing = false;
    --writing_;
    s.status = status;
    files_->finish(s.file); // a failure makes the status 12
}

// The groups composed on worker threads, delivered here in file order on the pipeline's
// consumer thread, which alone touches the run's sources, files, list file and console
// while the reading thread reads on. A source whose file failed or whose run halted is
// still read by the reading thread, which does not know; its groups are dropped here, as
// the single-threaded loop would not have wanted them. Once no source is being written,
// nothing later is read or matters.
class ThreadedGroups final : public ChunkConsumer, public GroupSelector {
  public:
    ThreadedGroups(SplitRun& run, GroupPipeline& pipe) : run_(run), pipe_(pipe) {
        wanted_.reserve(run.sources_.size());
        for (const Source& s : run.sources_) wanted_.push_back(s.writing);
    }

    // On the reading thread: the sources being written when the reading began.
    int32_t tag(int32_t src_type, int32_t src_num) override {
        const Source* s = run_.source_at(src_type, src_num);
        if (s == nullptr) return -1;
        const auto i = static_cast<std::size_t>(s - run_.sources_.data());
        return wanted_[i] ? static_cast<int32_t>(i) : -1;
    }

    bool take(Chunk& c) override {
        run_.progress_.update(c.offset());
        for (int32_t g = 0; g < c.groups(); ++g) {
            const ChunkGroup& cg = c.group(g);
            Source& s = run_.sources_[static_cast<std::size_t>(cg.tag)];
            if (!s.writing) continue;
            ++s.groups;
            run_.deliver(s, c.text(g), c.bytes(g), cg.lines, cg.per.ntrk,
                         cg.lines < cg.per.ntrk ? c.snapshot_time(g, cg.lines) : 0);
        }
        pipe_.give_back(&c);
        return run_.writing_ > 0;
    }

  private:
    SplitRun& run_;
    GroupPipeline& pipe_;
    std::vector<char> wanted_;
};

// The snapshot groups, on one thread or, for a large track file, with the lines composed
// on worker threads.
void SplitRun::scan() {
    const unsigned cpus = platform::cpu_count();
    const int workers = o_.threads > 0 ? o_.threads : auto_workers(track_size_, cpus);
    if (workers > 1) {
        PipelineShape shape;
        shape.workers = o_.threads > 0 ? workers : auto_pipeline_workers(workers, cpus);
        if (o_.chunk_records > 0) shape.chunk_records = o_.chunk_records;
        GroupPipeline pipe(shape, 0);
        ThreadedGroups groups(*this, pipe);
        if (pipe.start(groups)) {
            scan_groups_threaded(trk_, lstu_, pipe, groups, false);
            return;
        }
    }
    scan_groups(trk_, lstu_, *trak_, *this);
}

int SplitRun::write_table() {
    const std::string path = path_in(o_.outdir, kTableName);
    return ending_of([&] {
        TextOut csv;
        TextOut::Options co;
        co.prog = kProg;
        csv.attach(open_replace(path, "source table", kProg), file_label("source table", path), co);
        csv.write("type,number,name,file,groups,records,status");
        csv.end_line();
        for (const Source& s : sources_) {
            csv.write(std::to_string(s.type) + "," + std::to_string(s.number) + "," +
                      csv_field(name_of(s)) + "," + csv_field(files_->name(s.file)) + "," +
                      std::to_string(s.groups) + "," + std::to_string(s.records) + "," +
                      std::to_string(s.status));
            csv.end_line();
        }
        csv.close();
    });
}

int SplitRun::run() {
    TextOut::Options console;
    console.buffer = 256;
    console.cut_at_close = false;
    console.owns_fd = false;
    console.report_errors = false;
    con_.attach(o_.stdout_fd, "standard output", console);
    quiet_con_.attach_memory(quiet_text_, "standard output");

    // A header that cannot be used, or a name that is not in it, ends the run before
    // any plot file.
    int status = ending_of([&] {
        open_inputs();
        select_sources();
    });
    if (status == kExitNormal) {
        int common = sources_.empty() ? kExitNormal : write_headers();
        if (common == kExitNormal && writing_ > 0) {
            progress_ = Progress(
                o_.stderr_fd, std::string(kProg) + ": reading '" + o_.track + "'", track_size_,
                o_.progress && track_size_ > kProgressBytes && platform::is_terminal(o_.stderr_fd));
            // A halt or failure here is every source's still being written.
            common = ending_of([&] { scan(); });
            if (common == kExitNormal)
                progress_.finish();
            else
                progress_.interrupt();
        }
        for (Source& s : sources_) end_source(s, common);
        for (const Source& s : sources_) status = std::max(status, s.status);
        status = std::max(status, write_table());
    }
    status = std::max(status, ending_of([&] { lst_.close(); }));
    con_.close();
    return status;
}

} // namespace

int run_split(const SplitOptions& options) {
    SplitRun run(options);
    return run.run();
}

} // namespace zephalor::split

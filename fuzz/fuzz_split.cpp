// Fuzz harness: zephalor-split, in process, on one track file, against zephalor.
//
// Input: the track file's bytes, then one trailer byte that sets up the second split (an
// empty input is an empty track file with trailer 0):
//   bits 0-1  plot files open at once: the default, 1, 2 or 3;
//   bit  2    every plot file exists already, longer than anything the split writes;
//   bits 3-7  where in the source table the comparison with zephalor starts.
//
// The split runs twice into directories of a private temporary directory (under /dev/shm
// when there is one): single-threaded into a new directory, then on four worker threads
// in chunks of 200 records with the trailer's open-file set. Both must return with one of
// the program's statuses and no descriptor left open, leave the same status, console
// texts, list file, source table and plot files, and no other file; a list file is empty
// after a normal end and otherwise ends with CR LF. Then, for up to kCompared sources of
// the table whose names zephalor can select (unique, printable, not beginning with a
// blank), zephalor runs on the track file selecting that source: its status is the one in
// the table, and its plot file is the split's file for the source (a file never written
// counting as empty). Without a table the
// header ended the run: zephalor then ends with the same status, console texts and list
// file. A broken rule prints what went wrong and aborts.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "tests/support/csv_rows.h"
#include "textio/halt.h"
#include "tools/split/split.h"
#include "zephalor_for.h"

namespace {

using namespace fuzz;

constexpr std::size_t kCompared = 4;
constexpr std::size_t kOldPlotSize = 3000;

struct Workspace {
    std::string dir = make_temp_dir("zephalor-fuzz-split");
    ZephalorFiles z{dir};

    ~Workspace() {
        for (const char* d : {"a", "b"}) clear_dir(dir + "/" + d);
        remove_path(z.trk);
        ::rmdir(dir.c_str());
    }
    static void clear_dir(const std::string& path) {
        for (const std::string& name : names_in(path)) remove_path(path + "/" + name);
        ::rmdir(path.c_str());
    }
};

Workspace& workspace() {
    static Workspace ws; // destroyed at exit: the directory goes away with the process
    return ws;
}

// What a split leaves: its status, its console texts and every file in its directory.
struct SplitResult {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
    bool operator==(const SplitResult&) const = default;
};

SplitResult run_split(const Workspace& ws, const std::string& outdir, int threads,
                      std::size_t open_files) {
    zephalor::split::SplitOptions o;
    o.track = ws.z.trk;
    o.outdir = outdir;
    o.open_files = open_files;
    o.progress = false;
    o.threads = threads;
    if (threads > 1) o.chunk_records = 200;
    o.stdout_fd = open_output(ws.z.out);
    o.stderr_fd = open_output(ws.z.err);
    const FdSet before = open_fds();
    SplitResult r;
    r.status = zephalor::split::run_split(o);
    if (!(open_fds() == before)) die("descriptors left open (status %d)", r.status);
    ::close(o.stdout_fd);
    ::close(o.stderr_fd);
    if (!known_status(r.status)) die("unexpected exit status %d", r.status);
    if (!read_file(ws.z.out, r.out) || !read_file(ws.z.err, r.err)) die("console files missing");
    for (const std::string& name : names_in(outdir))
        if (!read_file(outdir + "/" + name, r.files[name])) die("%s is not a file", name.c_str());
    return r;
}

// A row of the source table: type, number, name, file, groups, records, status.
using Row = std::vector<std::string>;

// The rows of the source table without its header line; a table that does not read so is
// a finding.
std::vector<Row> parse_table(const std::string& text) {
    const std::string head = "type,number,name,file,groups,records,status\r\n";
    if (text.compare(0, head.size(), head) != 0) die("source table without its header line");
    std::vector<Row> rows;
    if (!zephalor::test::csv_rows(std::string_view(text).substr(head.size()), rows))
        die("source table ends inside a row");
    for (const Row& row : rows)
        if (row.size() != 7) die("source table row of %zu fields", row.size());
    return rows;
}

int status_of(const Row& row) {
    const std::string& s = row[6];
    if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos)
        die("source table status '%s'", s.c_str());
    return std::stoi(s);
}

// Whether zephalor can select the source of this table name and no other.
bool selectable(const std::string& name, const std::map<std::string, int>& count) {
    if (name.empty() || name.front() == ' ' || count.at(name) != 1) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

const std::string* file_in(const SplitResult& r, const std::string& name) {
    const auto f = r.files.find(name);
    return f == r.files.end() ? nullptr : &f->second;
}

void check_split(const SplitResult& r) {
    const std::string* list = file_in(r, zephalor::split::kListName);
    if (list == nullptr) die("no list file (status %d)", r.status);
    if (!list->empty() && !ends_with_crlf(*list)) die("list file not ended by CR LF");
    if (r.status == zephalor::kExitNormal && !list->empty())
        die("normal end with a non-empty list file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::set_harness_name("fuzz_split");
    Workspace& ws = workspace();
    const uint8_t trailer = size > 0 ? data[size - 1] : 0;
    write_file(ws.z.trk,
               std::string_view(reinterpret_cast<const char*>(data), size > 0 ? size - 1 : 0));
    const std::size_t open_files = trailer & 3;
    const bool older_files = (trailer & 4) != 0;
    const std::size_t first_compared = trailer >> 3;

    const std::string dir_a = ws.dir + "/a", dir_b = ws.dir + "/b";
    Workspace::clear_dir(dir_a);
    Workspace::clear_dir(dir_b);
    const SplitResult a = run_split(ws, dir_a, 1, 0);
    check_split(a);
    const std::string* table = file_in(a, zephalor::split::kTableName);
    const std::vector<Row> rows = table != nullptr ? parse_table(*table) : std::vector<Row>{};

    // The names every file of the first split may have: the list file, the table and a
    // plot file per row.
    std::set<std::string> expected_names = {zephalor::split::kListName};
    if (table != nullptr) expected_names.insert(zephalor::split::kTableName);
    for (const Row& row : rows) expected_names.insert(row[3]);
    for (const auto& [name, bytes] : a.files)
        if (expected_names.count(name) == 0) die("file %s left in the directory", name.c_str());

    if (older_files) {
        if (::mkdir(dir_b.c_str(), 0755) != 0) die("cannot make %s", dir_b.c_str());
        const std::string old(kOldPlotSize, 'x');
        for (const Row& row : rows) write_file(dir_b + "/" + row[3], old);
    }
    SplitResult b = run_split(ws, dir_b, 4, open_files);
    // An older file of a source that got no line is left as it was.
    if (older_files)
        for (const Row& row : rows)
            if (file_in(a, row[3]) == nullptr && b.files[row[3]] == std::string(kOldPlotSize, 'x'))
                b.files.erase(row[3]);
    if (!(b == a))
        die("single-threaded and threaded splits differ (open files %zu%s): status %d/%d, %zu/%zu "
            "files, stdout %s, stderr %s",
            open_files, older_files ? ", over older files" : "", a.status, b.status, a.files.size(),
            b.files.size(), a.out == b.out ? "same" : "differs",
            a.err == b.err ? "same" : "differs");

    if (table == nullptr) {
        // The header ended the run as it ends zephalor's, whatever the source.
        const ZephalorResult z = run_zephalor_for(ws.z, "STACK001");
        if (a.status == zephalor::kExitNormal) die("no source table after a normal end");
        if (z.status != a.status || z.out != a.out || z.err != a.err ||
            z.list != *file_in(a, zephalor::split::kListName))
            die("no source table, and the split (status %d) ended otherwise than zephalor "
                "(status %d)",
                a.status, z.status);
        return 0;
    }

    int worst = 0;
    std::map<std::string, int> count;
    for (const Row& row : rows) {
        worst = std::max(worst, status_of(row));
        ++count[row[2]];
    }
    if (a.status != worst) die("split status %d, the table's worst %d", a.status, worst);
    std::size_t compared = 0;
    for (std::size_t k = 0; k < rows.size() && compared < kCompared; ++k) {
        const Row& row = rows[(first_compared + k) % rows.size()];
        if (!selectable(row[2], count)) continue;
        ++compared;
        const ZephalorResult z = run_zephalor_for(ws.z, row[2]);
        const std::string* plot = file_in(a, row[3]);
        if (z.status != status_of(row))
            die("source '%s': zephalor's status %d, the table's %d", row[2].c_str(), z.status,
                status_of(row));
        // A plot file that was never written is as good as an empty one.
        if ((plot != nullptr ? *plot : std::string()) != z.plot)
            die("source '%s': the split's plot file (%zu bytes) is not zephalor's (%zu bytes)",
                row[2].c_str(), plot != nullptr ? plot->size() : 0, z.plot.size());
    }
    return 0;
}

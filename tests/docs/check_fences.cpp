// Checks the code blocks of Markdown files, as a renderer sees them (CommonMark fences):
// every block that a fence opens is closed, no "##" heading stands inside a block (a
// sign that a fence is missing above it, so that text became code and code became text),
// and no fence with an info string ("```sh") stands inside a block, which is the same
// sign seen from the other side.
//
//   check_fences FILE...
//
// Prints one line "FILE:LINE: problem" per problem and exits with 1 when there is any,
// otherwise prints "FILE: N code blocks" per file and exits with 0; 2 when a file cannot
// be read.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Fence {
    char mark;          // '`' or '~'
    std::size_t length; // 3 or more
    std::string_view info;
};

// The fence a line is, if it is one: at most three blanks, then three or more backticks
// or tildes, then an info string (for backticks, one without a backtick).
std::optional<Fence> fence_of(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
    const char mark = line[i];
    std::size_t n = 0;
    while (i + n < line.size() && line[i + n] == mark) ++n;
    if (n < 3) return std::nullopt;
    std::string_view info = line.substr(i + n);
    while (!info.empty() && (info.front() == ' ' || info.front() == '\t')) info.remove_prefix(1);
    while (!info.empty() && (info.back() == ' ' || info.back() == '\t' || info.back() == '\r'))
        info.remove_suffix(1);
    if (mark == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    return Fence{mark, n, info};
}

// An ATX heading of level 2 or deeper: at most three blanks, "##", then a blank or the end.
bool is_level2_heading(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    std::size_t n = 0;
    while (i + n < line.size() && line[i + n] == '#') ++n;
    if (n < 2 || n > 6) return false;
    return i + n == line.size() || line[i + n] == ' ' || line[i + n] == '\t';
}

// Returns the number of problems, or -1 when the file cannot be read.
int check(const char* path, int& blocks) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    int problems = 0;
    blocks = 0;
    std::optional<Fence> open;
    std::string open_info;
    long open_line = 0;
    long number = 0;
    std::string line;
    auto report = [&](long at, const std::string& what) {
        std::printf("%s:%ld: %s\n", path, at, what.c_str());
        ++problems;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::optional<Fence> f = fence_of(line);
        if (!open) {
            if (f) {
                open = f;
                open_info = std::string(f->info);
                open_line = number;
                ++blocks;
            }
            continue;
        }
        if (f && f->mark == open->mark && f->length >= open->length && f->info.empty()) {
            open.reset();
            continue;
        }
        const std::string where = "inside the code block opened at line " +
                                  std::to_string(open_line) +
                                  (open_info.empty() ? "" : " (" + open_info + ")");
        if (f && !f->info.empty()) {
            report(number, "a fence with the info string '" + std::string(f->info) + "' " + where +
                               "; is a fence missing above?");
        } else if (is_level2_heading(line)) {
            report(number, "a '##' heading " + where + "; is a fence missing above?");
        }
    }
    if (open) report(open_line, "this code block is never closed");
    return problems;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: check_fences FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int blocks = 0;
        const int problems = check(argv[i], blocks);
        if (problems < 0) {
            std::printf("%s: cannot be read\n", argv[i]);
            return 2;
        }
        if (problems > 0) {
            status = 1;
        } else {
            std::printf("%s: %d code blocks\n", argv[i], blocks);
        }
    }
    return status;
}

// Fuzz harness: the control-file reader.
//
// The input bytes are a control file. Its three values are read as the run reads them
// (132, 132 and 16 characters, the first two starting as zero bytes, the third as
// blanks), once through a 64-byte input buffer, so that values straddle refills, and
// once through the default buffer. The end-of-file failure is a normal outcome. Both
// reads must agree with a line-by-line reference reader; a difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "textio/halt.h"
#include "textio/listitems.h"
#include "textio/textin.h"

namespace {

constexpr std::size_t kLens[3] = {132, 132, 16};

struct Outcome {
    std::string value[3]; // the three variables afterwards
    int reads = 0;        // reads completed
    bool eof = false;     // the next read met the end of the file

    Outcome() {
        value[0].assign(132, '\0');
        value[1].assign(132, '\0');
        value[2].assign(16, ' ');
    }
    bool operator==(const Outcome& o) const {
        return reads == o.reads && eof == o.eof && value[0] == o.value[0] &&
               value[1] == o.value[1] && value[2] == o.value[2];
    }
};

std::string printable(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

void print(const char* name, const Outcome& o) {
    std::fprintf(stderr, "  %s: reads=%d eof=%d\n", name, o.reads, o.eof ? 1 : 0);
    for (const std::string& v : o.value) std::fprintf(stderr, "    [%s]\n", printable(v).c_str());
}

Outcome read_program(const uint8_t* data, std::size_t size, std::size_t buffer) {
    Outcome o;
    int fd = ::memfd_create("control", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t k = ::write(fd, data + done, size - done);
        if (k <= 0) std::abort();
        done += static_cast<std::size_t>(k);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    zephalor::TextIn in;
    in.attach(fd, "control file 'fuzz'", buffer);
    zephalor::listitems items(in);
    try {
        for (int i = 0; i < 3; ++i) {
            items.list_read_chars(o.value[i].data(), kLens[i]);
            ++o.reads;
        }
    } catch (const zephalor::RunFailure& f) {
        if (f.status != zephalor::kExitIo || f.diagnostic.empty()) {
            std::fprintf(stderr, "control reader failed with status %d: %s\n", f.status,
                         f.diagnostic.c_str());
            std::abort();
        }
        o.eof = true;
    }
    in.close();
    return o;
}

// The reading rules, applied to the file split into lines first.
class Reference {
  public:
    explicit Reference(const std::string& text) {
        std::string line;
        bool open = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\n' || c == '\r') {
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                lines_.push_back(line);
                line.clear();
                open = false;
            } else {
                line += c;
                open = true;
            }
        }
        if (open) lines_.push_back(line);
    }

    // False when the file ends before a value or inside a quoted one; otherwise var is
    // assigned or kept.
    bool read(std::string& var) {
        std::size_t pos = 0;
        for (;;) { // skip blanks, tabs and lines with nothing else
            if (li_ >= lines_.size()) return false;
            const std::string& l = lines_[li_];
            pos = l.find_first_not_of(" \t");
            if (pos != std::string::npos) break;
            ++li_;
        }
        for (;;) {
            const std::string& l = lines_[li_];
            const char c = l[pos];
            if (c == '\'' || c == '"') {
                std::string value;
                std::size_t p = pos + 1;
                for (;;) {
                    if (p >= lines_[li_].size()) { // the value goes on with the next line
                        if (++li_ >= lines_.size()) return false;
                        p = 0;
                        continue;
                    }
                    const std::string& cur = lines_[li_];
                    if (cur[p] == c) {
                        if (p + 1 < cur.size() && cur[p + 1] == c) {
                            value += c;
                            p += 2;
                            continue;
                        }
                        break;
                    }
                    value += cur[p++];
                }
                ++li_;
                assign(var, value);
                return true;
            }
            if (c == ',' || c == '/') {
                ++li_;
                return true;
            }
            std::size_t end = l.find_first_of(" \t,/", pos);
            if (end == std::string::npos) end = l.size();
            const std::string token = l.substr(pos, end - pos);
            const std::size_t star = token.find('*');
            if (star != std::string::npos && star > 0 &&
                token.find_first_not_of("0123456789") == star) {
                // A repeat count: the value starts after the '*'.
                pos += star + 1;
                if (pos >= l.size() || l[pos] == ' ' || l[pos] == '\t' || l[pos] == ',') {
                    ++li_;
                    return true; // null value
                }
                continue;
            }
            ++li_;
            assign(var, token);
            return true;
        }
    }

  private:
    static void assign(std::string& var, const std::string& value) {
        const std::size_t n = var.size();
        var = value.substr(0, n);
        var.resize(n, ' ');
    }

    std::vector<std::string> lines_;
    std::size_t li_ = 0;
};

Outcome read_reference(const uint8_t* data, std::size_t size) {
    Outcome o;
    Reference ref(std::string(reinterpret_cast<const char*>(data), size));
    for (int i = 0; i < 3; ++i) {
        if (!ref.read(o.value[i])) {
            o.eof = true;
            break;
        }
        ++o.reads;
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome want = read_reference(data, size);
    const Outcome small = read_program(data, size, 64);
    const Outcome large = read_program(data, size, 16 * 1024);
    if (!(small == want) || !(large == want)) {
        std::fprintf(stderr, "control reader differs from the reference\n");
        print("64-byte buffer", small);
        print("default buffer", large);
        print("reference", want);
        std::abort();
    }
    return 0;
}

/*
 * Packs columns of 32-bit words and brings bytes and texts into forms that can stand in an HTML
 * page. append_column turns words into differences split into byte planes, a form that
 * deflate_bytes can shrink well and base64 can then make into text; read_column undoes the packing
 * and needs the same starts. json_string and html_text escape text for a script element and for
 * markup. The functions keep no state between calls.
 */
#include "tools/gis/page/page_data.h"

#include <new>
#include <stdexcept>

#include <zlib.h>

namespace zephalor::gis {

namespace {

// Works on unsigned words, where overflow wraps: a difference of 1 gives 2, and -1 (0xFFFFFFFF)
// gives 0xFFFFFFFE ^ 0xFFFFFFFF = 1.
uint32_t zigzag(uint32_t d) {
    return (d << 1) ^ (0u - (d >> 31));
}
uint32_t unzigzag(uint32_t z) {
    return (z >> 1) ^ (0u - (z & 1u));
}

} // namespace

// starts must not decrease, or the scan stalls at a start already passed and later runs are not
// reset. The words 1000, 1001, 999 in one run give the differences 1000, 1, -2, then 2000, 2, 3,
// so the lowest plane holds D0 02 03 and the second 07 00 00.
void append_column(std::string& out, std::span<const uint32_t> words,
                   std::span<const uint32_t> starts) {
    const std::size_t n = words.size();
    const std::size_t base = out.size();
    out.resize(base + 4 * n);
    char* planes = out.data() + base;
    std::size_t run = 0;
    uint32_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Equal starts mark empty runs; the loop steps over them together, as run would otherwise
        // stay behind i for good.
        if (run < starts.size() && starts[run] == i) {
            prev = 0;
            while (run < starts.size() && starts[run] == i) ++run;
        }
        const uint32_t z = zigzag(words[i] - prev);
        prev = words[i];
        for (std::size_t b = 0; b < 4; ++b)
            planes[b * n + i] = static_cast<char>((z >> (8 * b)) & 0xFFu);
    }
}

void read_column(std::string_view in, std::span<const uint32_t> starts, std::span<uint32_t> words) {
    const std::size_t n = words.size();
    if (in.size() < 4 * n) throw std::length_error("read_column: too few bytes");
    std::size_t run = 0;
    uint32_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (run < starts.size() && starts[run] == i) {
            prev = 0;
            while (run < starts.size() && starts[run] == i) ++run;
        }
        uint32_t z = 0;
        for (std::size_t b = 0; b < 4; ++b)
            z |= static_cast<uint32_t>(static_cast<unsigned char>(in[b * n + i])) << (8 * b);
        prev += unzigzag(z);
        words[i] = prev;
    }
}

std::string deflate_bytes(std::string_view bytes, int level) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) throw std::bad_alloc();
    std::string out;
    // deflateBound makes room for the worst case, so one call with Z_FINISH can complete the
    // stream.
    out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    // Read before deflateEnd, which in turn comes before the check so that a failed call also
    // frees the state.
    const std::size_t written = z.total_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::bad_alloc();
    out.resize(written);
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // A line of 19 groups holds 57 bytes in 76 characters. 58 bytes give 76 + 4 characters and two
    // line ends, 82 in all.
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 + 2);
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[v & 63] : '=';
        if (++line == 19) {
            out += '\n';
            line = 0;
        }
    }
    if (line != 0) out += '\n';
    return out;
}

std::string json_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    auto u = [&](unsigned v) {
        out += "\\u00";
        out += kHex[(v >> 4) & 15];
        out += kHex[v & 15];
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '"') {
            out += "\\\"";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == '<' || b == '>' || b == '&' || b == '{' || b == '}') {
            u(b);
        } else if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // U+2028 is E2 80 A8 in UTF-8 and U+2029 ends in A9; the two bytes after E2 are
            // skipped, as the escape stands for them too.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
    out += '"';
    return out;
}

std::string html_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Goes through the input once, so the ampersand of a reference just written is not escaped
    // again.
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '{':
            out += "&#123;";
            break;
        case '}':
            out += "&#125;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace zephalor::gis

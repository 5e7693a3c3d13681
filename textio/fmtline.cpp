#include "textio/fmtline.h"

#include <cstring>

#include "textio/numtext.h"

namespace zephalor {

fmtline& fmtline::put_blanks(int n) {
    static constexpr char kBlanks[64] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n > 0) {
        int k = n < 64 ? n : 64;
        out_.write(kBlanks, static_cast<std::size_t>(k));
        n -= k;
    }
    return *this;
}

fmtline& fmtline::put_chars(std::string_view value, int w) {
    if (w <= 0) return *this;
    auto width = static_cast<std::size_t>(w);
    if (value.size() >= width) {
        out_.write(value.data(), width);
    } else {
        put_blanks(static_cast<int>(width - value.size()));
        out_.write(value);
    }
    return *this;
}

fmtline& fmtline::put_int(int32_t v, int w, int m) {
    if (w <= 0) return *this;
    if (m < 1) m = 1;
    if (m > w) { // more digits than columns: always too wide
        for (int i = 0; i < w; ++i) out_.put('*');
        return *this;
    }
    char text[kIntTextMax + 64];
    char* p = text;
    uint32_t u = static_cast<uint32_t>(v);
    if (v < 0) *p++ = '-', u = 0u - u;
    p = uint_digits(p, u, m < 60 ? m : 60);
    auto len = static_cast<int>(p - text);
    if (len > w) {
        for (int i = 0; i < w; ++i) out_.put('*');
        return *this;
    }
    put_blanks(w - len);
    out_.write(text, static_cast<std::size_t>(len));
    return *this;
}

fmtline& fmtline::put_fixed(float v, int w, int d) {
    if (w <= 0) return *this;
    char* p = out_.reserve(static_cast<std::size_t>(w));
    fixed_field(p, v, w, d);
    out_.commit(p + w);
    return *this;
}

} // namespace zephalor

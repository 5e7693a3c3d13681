#include "plot/data_line.h"

#include <cstring>

#include "textio/numtext.h"
#include "textio/platform.h"

namespace zephalor {

LineTail line_tail(int32_t dathr_b, int32_t sec_b, int32_t dathr_e, int32_t sec_e, int32_t ipnum) {
    LineTail t;
    char* p = t.text;
    for (int32_t v : {dathr_b, sec_b, dathr_e, sec_e, ipnum}) {
        *p++ = ' ';
        p = int_text(p, v);
    }
    *p++ = '\r';
    *p++ = '\n';
    t.len = static_cast<int>(p - t.text);
    return t;
}

IntText int_field_text(int32_t v) {
    IntText t;
    t.text[0] = ' ';
    t.len = static_cast<int>(int_text(t.text + 1, v) - t.text);
    return t;
}

namespace {

// data_line, inline in compose_group's builds.
[[gnu::always_inline]] inline char* compose_line(char* p, const Trak& t, int k, const IntText& date,
                                                 const LineTail& tail) {
    // Three integers and seven reals with a separator each, and the tail.
    std::memcpy(p, date.text, sizeof date.text);
    p += date.len;
    *p++ = ' ';
    p = int_text(p, t.ss_sec[k]);
    *p++ = ' ';
    p = real_text(p, t.x[k]);
    *p++ = ' ';
    p = real_text(p, t.y[k]);
    *p++ = ' ';
    p = real_text(p, t.sig_y[k]);
    *p++ = ' ';
    p = real_text(p, t.sig_z[k]);
    *p++ = ' ';
    p = real_text(p, t.age_sec[k]);
    *p++ = ' ';
    p = real_text(p, t.z[k]);
    *p++ = ' ';
    p = real_text(p, t.zi[k]);
    *p++ = ' ';
    p = int_text(p, t.pf_code[k]);
    std::memcpy(p, tail.text, sizeof tail.text);
    return p + tail.len;
}

} // namespace

char* data_line(char* p, const Trak& t, int k, const IntText& date, const LineTail& tail) {
    return compose_line(p, t, k, date, tail);
}

// Built for x86-64-v3 too: its integer code writes the same bytes in both builds, in fewer
// instructions there (three-operand forms, BMI2's shifts and multiplies).
ZEPHALOR_CLONES
GroupLines compose_group(char* p, const Group& g, const Trak& trak, SnapshotDates& dates) {
    if (g.per.ntrk <= 0) return {p, 0};
    const LineTail tail = line_tail(g);
    for (int32_t k = 0; k < g.per.ntrk; ++k) {
        if (!dates.set(trak.ss_dathr[k])) return {p, k};
        p = compose_line(p, trak, k, dates.text(), tail);
    }
    return {p, g.per.ntrk};
}

} // namespace zephalor

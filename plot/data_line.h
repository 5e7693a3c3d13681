// The data lines of the plot file: one 15-value line for every track record, dates in
// Gregorian form, composed exactly as a list-directed write of the 15 values would be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plot/scan_groups.h"
#include "textio/numtext.h"
#include "textio/textout.h"
#include "trak.h"
#include "util/calendar.h"

namespace zephalor {

// Texts that repeat are made once: the last five values are the group's (`LineTail`, each
// value preceded by a blank, with the line end), and the converted snapshot date-hour
// usually repeats from record to record (`IntText`).
struct LineTail {
    char text[64];
    int len = 0;
};
LineTail line_tail(int32_t dathr_b, int32_t sec_b, int32_t dathr_e, int32_t sec_e, int32_t ipnum);
inline LineTail line_tail(const Group& g) {
    return line_tail(g.dathr_b, g.per.sec_b, g.dathr_e, g.per.sec_e, g.per.ipnum);
}
struct IntText {
    char text[16]; // a blank, then the integer
    int len = 0;
};
IntText int_field_text(int32_t v);

// The bytes a data line may touch while it is composed (it is shorter): the date, two
// integers and seven reals with their blanks, the tail.
inline constexpr std::size_t kDataLineRoom = sizeof(IntText::text) + 2 * (1 + kIntTextMax) +
                                             7 * (1 + kRealTextRoom) + sizeof(LineTail::text);
// Composes the line of record k at p (kDataLineRoom bytes of room); returns its end.
char* data_line(char* p, const Trak& trak, int k, const IntText& date, const LineTail& tail);
inline void write_data_line(TextOut& plt, const Trak& trak, int k, const IntText& date,
                            const LineTail& tail) {
    plt.commit(data_line(plt.reserve(kDataLineRoom), trak, k, date, tail));
}

// The Gregorian texts of snapshot date-hours, remembering the last one: a snapshot time
// repeats from record to record and from group to group.
class SnapshotDates {
  public:
    // Makes text() the Gregorian date-hour of a Julian one; false, with nothing changed
    // and nothing reported, when its day is not a day of its year.
    bool set(int32_t julian) {
        if (have_ && julian == julian_) return true;
        int32_t gregorian;
        if (!to_gregorian(julian, gregorian)) return false;
        text_ = int_field_text(gregorian);
        julian_ = julian;
        have_ = true;
        return true;
    }
    // The text of the last date-hour set, after a blank.
    const IntText& text() const { return text_; }

  private:
    int32_t julian_ = 0;
    IntText text_;
    bool have_ = false;
};

// The data lines of a group, composed at p in record order, with room for ntrk lines of
// kDataLineRoom bytes. Composing stops before the first record whose snapshot day is not
// a day of its year (the run of that source halts there, after the lines before it).
struct GroupLines {
    char* end;
    int32_t lines; // the records composed: ntrk when all were (0 when ntrk <= 0),
                   // else the index of the record with the invalid day
};
GroupLines compose_group(char* p, const Group& g, const Trak& trak, SnapshotDates& dates);

} // namespace zephalor

#include "util/datetime.h"

#include "util/calendar.h"

namespace zephalor {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kCycle = 4 * 365 + 1; // days of four years, the first of them a leap year

// Division rounding down, for negative times.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from day 1 of year 0 to day 1 of year y: the leap years before y are the multiples
// of 4 from 0 to y - 1.
constexpr int64_t days_before_year(int64_t y) {
    return 365 * y + floor_div(y + 3, 4);
}

} // namespace

int64_t track_seconds(int32_t iyr, int32_t ijul, int32_t ihr, int64_t sec) {
    const int64_t days = days_before_year(iyr) + (static_cast<int64_t>(ijul) - 1);
    return days * kDay + static_cast<int64_t>(ihr) * 3600 + sec;
}

DateTime date_time(int64_t seconds) {
    const int64_t days = floor_div(seconds, kDay);
    const int64_t rest = seconds - days * kDay;
    const int64_t cycles = floor_div(days, kCycle);
    int64_t d = days - cycles * kCycle; // day of the cycle, from 0
    int64_t year = 4 * cycles;
    if (d >= 366) {
        d -= 366;
        year += 1 + d / 365;
        d %= 365;
    }
    DateTime t;
    t.year = static_cast<int32_t>(year);
    // A day of its year by construction: 1 to 365, or 366 in a leap year.
    (void)month_day(t.year, static_cast<int32_t>(d) + 1, t.month, t.day);
    t.hour = static_cast<int32_t>(rest / 3600);
    t.minute = static_cast<int32_t>(rest / 60 % 60);
    t.second = static_cast<int32_t>(rest % 60);
    return t;
}

} // namespace zephalor

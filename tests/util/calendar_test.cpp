// Calendar arithmetic: unpacking, month and day, hour and second increments, reports.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "support/report.h"
#include "textio/halt.h"
#include "util/calendar.h"

namespace zephalor {
namespace {

using test::CapturedReport;

// A point in time as the increment routines take it: year, day of the year, hour and second within
// the hour. Tests of incr leave sec at 0, since that routine does not take it.
struct Time {
    int32_t yr, jul, hr, sec;
    bool operator==(const Time&) const = default;
};
// Lets a failed comparison print a readable time such as 2004/32/5/0.
std::ostream& operator<<(std::ostream& os, const Time& t) {
    return os << t.yr << "/" << t.jul << "/" << t.hr << "/" << t.sec;
}

// t is a copy that incr changes through its references, so the caller's value stays as it was. A
// halt is thrown as an exception and would fail the calling test.
Time after_incr(Time t, int32_t hours) {
    CapturedReport r;
    incr(r.unit(), t.yr, t.jul, t.hr, hours);
    return t;
}
// Same for second increments, where sec is updated as well.
Time after_incrs(Time t, int32_t seconds) {
    CapturedReport r;
    incrs(r.unit(), t.yr, t.jul, t.hr, t.sec, seconds);
    return t;
}

// The value is split by decimal digits: 200403205 is year 2004, day 032, hour 05. No part is
// checked for range, so hour 99 comes through unchanged. Division truncates toward zero, which
// gives all parts of a negative value the minus sign.
TEST(Dedat, Splits) {
    struct Row {
        int32_t v, yr, jul, hr;
    } rows[] = {{200403205, 2004, 32, 5},     {199936523, 1999, 365, 23},
                {200403299, 2004, 32, 99},    {0, 0, 0, 0},
                {-200403205, -2004, -32, -5}, {INT_MAX, 21474, 836, 47},
                {INT_MIN, -21474, -836, -48}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        int32_t yr, jul, hr;
        dedat(r.v, yr, jul, hr);
        EXPECT_EQ(yr, r.yr);
        EXPECT_EQ(jul, r.jul);
        EXPECT_EQ(hr, r.hr);
    }
}

// Every fourth year is a leap year here, century years included, so day 60 is 29 February in 1900
// and 2100 as well. In 2003 January and February have 59 days, and day 60 is 1 March.
TEST(Grday, MonthAndDay) {
    struct Row {
        int32_t yr, jul, mo, day;
    } rows[] = {{2004, 60, 2, 29},   {2003, 60, 3, 1}, {2004, 366, 12, 31}, {2100, 60, 2, 29},
                {1900, 60, 2, 29},   {2003, 1, 1, 1},  {2003, 31, 1, 31},   {2003, 32, 2, 1},
                {2003, 365, 12, 31}, {2004, 61, 3, 1}, {-4, 366, 12, 31},   {0, 60, 2, 29}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.yr << " day " << r.jul);
        CapturedReport rep;
        int32_t mo = 0, day = 0;
        grday(rep.unit(), r.yr, r.jul, mo, day);
        EXPECT_EQ(mo, r.mo);
        EXPECT_EQ(day, r.day);
        EXPECT_EQ(rep.list_text(), "");
    }
}

// Valid days run from 1 to 365, or 366 in a leap year. Both numbers are printed in fields of five
// characters, and a number that does not fit, such as 2147483, shows as five asterisks.
TEST(Grday, InvalidDayReportsAndHalts) {
    struct Row {
        int32_t yr, jul;
        const char* last_line;
    } rows[] = {{2003, 366, "  iyr =  2003   ijul =   366"},
                {2004, 0, "  iyr =  2004   ijul =     0"},
                {2004, 367, "  iyr =  2004   ijul =   367"},
                {-1, -5, "  iyr =    -1   ijul =    -5"},
                {2147483, 999999, "  iyr = *****   ijul = *****"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.last_line);
        CapturedReport rep;
        int32_t mo, day;
        try {
            grday(rep.unit(), r.yr, r.jul, mo, day);
            // Reached just when grday returns normally. Without it a missing halt would pass this
            // block unnoticed.
            ADD_FAILURE() << "no halt";
        } catch (const Halt& h) {
            EXPECT_STREQ(h.text, "Halted in GRDAY -- see list file.");
        }
        EXPECT_EQ(rep.list_text(),
                  std::string("\r\n\r\n  ERROR in SUBR. GRDAY -- invalid Julian day \r\n\r\n") +
                      r.last_line + "\r\n");
        EXPECT_EQ(rep.console_text(), " \r\n");
    }
}

// Covers year ends in both directions, day changes and long increments. 8784 hours are the 366
// days of 2004 and lead to day 1 of 2005. 4 * 8766 hours are 1461 days, three normal years and one
// leap year. In the last row the first 8760 hours bring the hour from -10000 to -1240, and the
// remaining 240 are not added.
TEST(Incr, Table) {
    struct Row {
        Time in;
        int32_t hours;
        Time out;
    } rows[] = {
        {{2003, 365, 23, 0}, 1, {2004, 1, 0, 0}},
        {{2004, 366, 23, 0}, 1, {2005, 1, 0, 0}},
        {{2004, 1, 0, 0}, 8784, {2005, 1, 0, 0}},
        {{2004, 1, 0, 0}, -1, {2003, 365, 23, 0}},
        {{2005, 1, 0, 0}, -24, {2004, 366, 0, 0}},
        {{2004, 100, 5, 0}, -24, {2004, 99, 5, 0}},
        {{2003, 1, 0, 0}, 8760, {2004, 1, 0, 0}},
        {{2004, 366, 0, 0}, 8760, {2005, 365, 0, 0}},
        {{2004, 100, 5, 0}, 0, {2004, 100, 5, 0}},
        {{2004, 100, 5, 0}, 18, {2004, 100, 23, 0}},
        {{2004, 100, 5, 0}, 19, {2004, 101, 0, 0}},
        {{2001, 1, 0, 0}, 4 * 8766, {2005, 1, 0, 0}}, // four years, one of them leap
        // Invalid hours are carried through: the first chunk that leaves the hour at 23 or
        // less ends the increment.
        {{2004, 1, -10000, 0}, 9000, {2004, 1, -1240, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in << " + " << r.hours);
        EXPECT_EQ(after_incr(r.in, r.hours), r.out);
    }
}

// Both cases reach day 2 + 365 = 367. Taking off the 365 days of 2003 leaves day 2, taking off the
// 366 of 2004 leaves day 1.
TEST(Incr, YearTestUsesTheYearBeforeTheChunk) {
    // One 8760-hour chunk crosses one year end, measured by the year it starts in: day 2
    // of 2003 goes to day 2 of 2004, day 2 of 2004 to day 1 of 2005.
    EXPECT_EQ(after_incr({2003, 2, 0, 0}, 8760), (Time{2004, 2, 0, 0}));
    EXPECT_EQ(after_incr({2004, 2, 0, 0}, 8760), (Time{2005, 1, 0, 0}));
}

TEST(Incr, LargeIncrementsWrapWithoutUndefinedBehaviour) {
    Time t = after_incr({2004, 1, 0, 0}, INT_MAX);
    // INT_MAX hours are 89478485 days and 7 hours. That is 61244 four-year cycles of 1461 days,
    // leading to year 246980, and 1001 days more, which end on day 271 of 246982.
    EXPECT_EQ(t, (Time{246982, 271, 7, 0}));
    Time u = after_incr({INT_MAX, 365, 23, 0}, 1);
    // INT_MAX is not divisible by 4, so day 365 is its last day and the next hour moves the year
    // on, wrapping it to INT_MIN.
    EXPECT_EQ(u, (Time{INT_MIN, 1, 0, 0}));
}

// The lowest hour increment accepted is -24, used in the table above, so -25 is the first value
// refused.
TEST(Incr, BelowMinus24ReportsAndHalts) {
    for (int32_t bad : {-25, -1000, INT_MIN}) {
        CapturedReport rep;
        Time t{2004, 10, 0, 0};
        try {
            incr(rep.unit(), t.yr, t.jul, t.hr, bad);
            ADD_FAILURE() << "no halt";
        } catch (const Halt& h) {
            EXPECT_STREQ(h.text, "Halted in INCR -- see list file.");
        }
        EXPECT_EQ(rep.list_text(), " ERROR IN SUBR. INCR -- Invalid value of NHRINC -- NHRINC =  " +
                                       std::to_string(bad) + "\r\n");
        EXPECT_EQ(rep.console_text(), " \r\n");
    }
}

// Seconds beyond 0 to 3599 are carried into the hours: 10 - 3601 is -3591, which becomes second 9
// of the hour before. The limit for going back counts whole hours, so -86401, 24 hours and one
// second, is still accepted.
TEST(Incrs, Table) {
    struct Row {
        Time in;
        int32_t seconds;
        Time out;
    } rows[] = {
        {{2004, 1, 0, 3599}, 1, {2004, 1, 1, 0}},
        {{2004, 1, 0, 0}, 86400, {2004, 2, 0, 0}},
        {{2004, 1, 0, 0}, -1, {2003, 365, 23, 3599}},
        {{2004, 1, 5, 10}, -3601, {2004, 1, 4, 9}},
        {{2004, 1, 0, 0}, -3600, {2003, 365, 23, 0}},
        {{2005, 1, 0, 0}, -86400, {2004, 366, 0, 0}}, // backwards across a leap year end
        {{2005, 1, 0, 30}, -86430, {2004, 366, 0, 0}},
        {{2005, 1, 0, 0}, -86401, {2004, 365, 23, 3599}},
        {{2019, 365, 23, 0}, 7200, {2020, 1, 1, 0}},
        {{2004, 1, 0, 59}, 0, {2004, 1, 0, 59}},
        {{2004, 1, 0, 100}, -50, {2004, 1, 0, 50}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in << " + " << r.seconds << "s");
        EXPECT_EQ(after_incrs(r.in, r.seconds), r.out);
    }
}

// 90000 seconds are 25 whole hours. The limit is enforced by incr, so its name and the value in
// hours appear in the report.
TEST(Incrs, MoreThan24HoursBackHalts) {
    CapturedReport rep;
    Time t{2004, 10, 0, 0};
    EXPECT_THROW(incrs(rep.unit(), t.yr, t.jul, t.hr, t.sec, -90000), Halt);
    EXPECT_EQ(rep.list_text(),
              " ERROR IN SUBR. INCR -- Invalid value of NHRINC -- NHRINC =  -25\r\n");
}

TEST(Incrs, MostNegativeSecondsHaveNoUndefinedBehaviour) {
    // -2^31 seconds wrap to -2^31 again when negated: taken as less than one hour back.
    EXPECT_EQ(after_incrs({2004, 10, 0, 0}, INT_MIN), (Time{2004, 9, 23, INT_MIN + 3600}));
    Time u{2004, 10, 0, INT_MIN};
    // An increment of zero leaves even a seconds value far out of range as it is.
    EXPECT_EQ(after_incrs(u, 0), (Time{2004, 10, 0, INT_MIN}));
}

// The year and hour digits are kept, and the three-digit day becomes month and day: 200406012
// gives 2004022912. Results up to year 2147 fit in 32 bits. 2148010100 does not, and the cast
// gives the wrapped value -2146957196.
TEST(JulianToGregorian, Conversions) {
    struct Row {
        int32_t julian, gregorian;
    } rows[] = {{200403205, 2004020105},
                {200406012, 2004022912},
                {200306012, 2003030112},
                {200400105, 2004010105},
                {200436623, 2004123123},
                {214436623, 2144123123},
                {214800100, static_cast<int32_t>(2148010100u)}}; // year 2148 wraps
    for (const Row& r : rows) {
        SCOPED_TRACE(r.julian);
        CapturedReport rep;
        EXPECT_EQ(julian_to_gregorian(rep.unit(), r.julian), r.gregorian);
    }
}

} // namespace
} // namespace zephalor

namespace zephalor {
namespace {

// Shows that julian_valid and to_gregorian say beforehand exactly which date-hours the
// conversion halts on, and that to_gregorian gives its result otherwise: days around both
// ends of normal and leap years, negative and wrapped values.
TEST(JulianValid, AgreesWithTheConversion) {
    // Besides the extremes, these have day parts that are zero, negative or above 366, and so must
    // be refused.
    std::vector<int32_t> values = {0, -1, 1, INT32_MIN, INT32_MAX, -200400105, 99999999};
    // The values are put together in unsigned arithmetic because year 21474 with day 999 exceeds
    // INT_MAX, and signed overflow would be undefined. Hour -1 borrows from the day: 2004, day 1
    // becomes 200400099, which splits into day 0, hour 99.
    for (int32_t yr : {-5, -4, 0, 1, 1900, 2003, 2004, 2100, 2147, 21474})
        for (int32_t jul : {-1, 0, 1, 59, 60, 364, 365, 366, 367, 999})
            for (int32_t hr : {0, 23, 99, -1})
                values.push_back(static_cast<int32_t>(static_cast<uint32_t>(yr) * 100000u +
                                                      static_cast<uint32_t>(jul) * 100u +
                                                      static_cast<uint32_t>(hr)));
    for (int32_t v : values) {
        SCOPED_TRACE(v);
        CapturedReport r;
        bool halted = false;
        int32_t expected = 0;
        try {
            expected = julian_to_gregorian(r.unit(), v);
        } catch (const Halt&) {
            halted = true;
        }
        EXPECT_EQ(julian_valid(v), !halted);
        // A marker to show that to_gregorian leaves its output untouched when it returns false.
        int32_t got = -7;
        EXPECT_EQ(to_gregorian(v, got), !halted);
        EXPECT_EQ(got, halted ? -7 : expected);
    }
}

} // namespace
} // namespace zephalor

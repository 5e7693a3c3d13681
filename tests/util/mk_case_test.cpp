// Case conversion: only the 26 ASCII letters change; a wrong action halts.
#include <gtest/gtest.h>

#include "support/report.h"
#include "textio/halt.h"
#include "util/mk_case.h"

namespace zephalor {
namespace {

std::string converted(std::string text, const char* action) {
    test::CapturedReport rep;
    mk_case(rep.list(), "TEST", action, text.data(), text.size());
    return text;
}

TEST(MkCase, Directions) {
    struct Row {
        std::string in;
        const char* action;
        std::string out;
    } rows[] = {
        {"Stack-3b", "UPPER", "STACK-3B"},
        {"Stack-3b", "LOWER", "stack-3b"},
        {"`az{", "UPPER", "`AZ{"},
        {"@AZ[", "LOWER", "@az["},
        {"\x80\xe9\xff", "UPPER", "\x80\xe9\xff"},
        {"abc", "UPPER   ", "ABC"},
        {"", "UPPER", ""},
        {"    ", "LOWER", "    "},
        {std::string("a\0b", 3), "UPPER", std::string("A\0B", 3)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in + " " + r.action);
        EXPECT_EQ(converted(r.in, r.action), r.out);
    }
}

TEST(MkCase, InvalidActionReportsAndHalts) {
    for (const char* action : {"upper", "Upper", " UPPER", "UP", ""}) {
        SCOPED_TRACE(action);
        test::CapturedReport rep;
        std::string text = "abc";
        try {
            mk_case(rep.list(), "TRAKHDR", action, text.data(), text.size());
            ADD_FAILURE() << "no halt";
        } catch (const Halt& h) {
            EXPECT_STREQ(h.text, "HALT in MK_CASE -- see list file");
        }
        EXPECT_EQ(text, "abc");
        EXPECT_EQ(rep.list_text(), std::string(" ERROR in MK_CASE -- Invalid ACTION\r\n"
                                               "    ACTION expected: UPPER or LOWER\r\n"
                                               "    ACTION found   : ") +
                                       action + "\r\n Called from  TRAKHDR\r\n");
    }
}

} // namespace
} // namespace zephalor

// The control file's name from the command line, and splitting a raw command line.
#include <gtest/gtest.h>

#include "driver/comline.h"

namespace zephalor {
namespace {

// The field holds the default before comline runs, so the result shows whether the argument
// replaced it or was passed over. It comes back at its full 132 characters, trailing blanks
// included.
std::string name_after(const char* arg1) {
    Text<132> name = text_of<132>("zephalor.inp");
    comline(name, arg1);
    return std::string(name.data(), name.size());
}
// Needs s of at most 132 characters, since the unsigned subtraction would wrap for a longer one.
// "run1.inp" gets 124 blanks.
std::string pad132(const std::string& s) {
    return s + std::string(132 - s.size(), ' ');
}

TEST(Comline, ArgumentReplacesTheDefault) {
    EXPECT_EQ(name_after(nullptr), pad132("zephalor.inp"));
    EXPECT_EQ(name_after("run1.inp"), pad132("run1.inp"));
    EXPECT_EQ(name_after(""), pad132("zephalor.inp"));
    // A leading blank is not trimmed away: the whole argument counts as absent, like the empty
    // one.
    EXPECT_EQ(name_after(" lead.inp"), pad132("zephalor.inp"));
    // 140 characters into 132: the last 8 are dropped without an error.
    std::string long_arg(140, 'a');
    EXPECT_EQ(name_after(long_arg.c_str()), std::string(132, 'a'));
}

// In the program name row, the quote after the backslash opens quoting that nothing closes, so the
// blank and the x join the name and one argument results.
TEST(SplitCommandLine, Rules) {
    using V = std::vector<std::string>;
    struct Row {
        const char* raw;
        V args;
    } rows[] = {
        {"zephalor", V{"zephalor"}},
        {"   zephalor   run.inp   ", V{"zephalor", "run.inp"}},
        {"zephalor a b", V{"zephalor", "a", "b"}},
        {"zephalor \"my run.inp\"", V{"zephalor", "my run.inp"}},
        {"zephalor \"\"", V{"zephalor", ""}},
        {"zephalor \"\" x", V{"zephalor", "", "x"}},
        {"zephalor a\"b c\"d", V{"zephalor", "ab cd"}},
        {"zephalor say\\\"hi\\\"", V{"zephalor", "say\"hi\""}},
        {"zephalor C:\\runs\\a.inp", V{"zephalor", "C:\\runs\\a.inp"}},
        {"zephalor a\tb", V{"zephalor", "a\tb"}},
        {"\"C:\\Program Files\\z.exe\" x", V{"C:\\Program Files\\z.exe", "x"}},
        {"pro\\\"g x", V{"pro\\g x"}}, // no escape in the program name: the quote toggles
        {"", V{}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(split_command_line(r.raw), r.args);
    }
}

} // namespace
} // namespace zephalor

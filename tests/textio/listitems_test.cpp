// Reading character values list-directed, as the control file is read.

#include <gtest/gtest.h>

#include "support/testutil.h"
#include "textio/halt.h"
#include "textio/listitems.h"

namespace zephalor {
namespace {

using test::TempDir;

// Reads `count` 16-character values from a file holding `bytes`; each starts as "OLD".
std::vector<std::string> read_values(const std::string& bytes, int count) {
    TempDir dir;
    std::string path = dir.file("ctl.inp");
    test::write_file(path, bytes);
    TextIn in;
    in.attach(test::open_read(path), "control file 'ctl.inp'");
    listitems items(in);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        Text<16> v = text_of<16>("OLD");
        items.list_read_chars(v);
        out.emplace_back(v.data(), v.size());
    }
    return out;
}

std::string pad16(const std::string& s) {
    return s + std::string(16 - s.size(), ' ');
}

TEST(ListReadChars, OneValueTable) {
    struct Row {
        const char* lines;
        std::string value;
    } rows[] = {
        {"STACK1\n", pad16("STACK1")},
        {"   'STACK 1'   comment\n", pad16("STACK 1")},
        {"STACK 1\n", pad16("STACK")},
        {"'it''s'\n", pad16("it's")},
        {"A_NAME_LONGER_THAN_SIXTEEN\n", "A_NAME_LONGER_TH"},
        {"\nSTACK1\n", pad16("STACK1")},
        {"runs/track.dat\n", pad16("runs")},
        {"3*STACK1\n", pad16("STACK1")},
        {",\n", pad16("OLD")},
        {"/\n", pad16("OLD")},
        {"\"a'b\"\n", pad16("a'b")},
        {"'a\"b'\n", pad16("a\"b")},
        {"\t \t STACK1\t\n", pad16("STACK1")},
        {"STACK1,STACK2\n", pad16("STACK1")},
        {"STACK1/x\n", pad16("STACK1")},
        {"a*b\n", pad16("a*b")},
        {"12\n", pad16("12")},
        {"3*\n", pad16("OLD")},
        {"3* X\n", pad16("OLD")},
        {"3*,X\n", pad16("OLD")},
        {"2*'q r'\n", pad16("q r")},
        {"2*3*Z\n", pad16("Z")},
        {"C:\\runs\\a.dat\n", pad16("C:\\runs\\a.dat")},
        {"STACK1", pad16("STACK1")},       // last line without its terminator
        {"STACK1\r\n", pad16("STACK1")},   // CR LF
        {"\r\rSTACK1\r", pad16("STACK1")}, // lone CRs end lines too
        {"''\n", pad16("")},               // a quoted empty value is all blanks
        {"'ab\ncd'\n", pad16("abcd")},     // a line break inside quotes adds nothing
        {"'ab'\n'cd'\n", pad16("ab")},     // a mark that ends a line closes the value
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lines);
        EXPECT_EQ(read_values(r.lines, 1)[0], r.value);
    }
}

TEST(ListReadChars, ZeroBytesAreOrdinary) {
    EXPECT_EQ(read_values(std::string("A\0B\n", 4), 1)[0], pad16(std::string("A\0B", 3)));
}

TEST(ListReadChars, EachReadStartsOnTheNextLine) {
    auto v = read_values("first rest of line\n'two\nlines' tail\nthird\n", 3);
    EXPECT_EQ(v[0], pad16("first"));
    EXPECT_EQ(v[1], pad16("twolines"));
    EXPECT_EQ(v[2], pad16("third"));
    // A value that ends at the end of its line does not swallow the next line.
    auto w = read_values("one\ntwo\n", 2);
    EXPECT_EQ(w[1], pad16("two"));
}

TEST(ListReadChars, EndOfFileBeforeOrInsideAValueIsAFailure) {
    for (const char* bytes : {"", "\n\n   \n", "one\n", "'unclosed\n", "\t"}) {
        SCOPED_TRACE(bytes);
        try {
            read_values(bytes, bytes[0] == 'o' ? 2 : 1);
            ADD_FAILURE() << "no failure";
        } catch (const RunFailure& f) {
            EXPECT_EQ(f.status, 12);
            EXPECT_EQ(f.diagnostic,
                      "zephalor: end of file in control file 'ctl.inp' while reading a value\n");
        }
    }
}

} // namespace
} // namespace zephalor

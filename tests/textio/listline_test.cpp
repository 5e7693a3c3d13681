// Whole list-directed lines: separators, the dropped final blank, CR LF.
#include <gtest/gtest.h>

#include "support/testutil.h"
#include "textio/listline.h"

namespace zephalor {
namespace {

using test::capture;

TEST(ListLine, WholeLines) {
    EXPECT_EQ(capture([](TextOut& o) { list_blank_line(o); }), " \r\n");
    EXPECT_EQ(capture([](TextOut& o) {
                  listline l(o);
                  l.list_int(2);
                  l.list_end();
              }),
              " 2\r\n");
    EXPECT_EQ(capture([](TextOut& o) {
                  listline l(o);
                  l.list_real(0.0f);
                  l.list_real(0.0f);
                  l.list_end();
              }),
              " 0.00000000E+00 0.00000000E+00\r\n");
    EXPECT_EQ(capture([](TextOut& o) {
                  listline l(o);
                  l.list_chars("Arrays use MXTRAK = ");
                  l.list_int(200);
                  l.list_end();
              }),
              " Arrays use MXTRAK =  200\r\n");
    EXPECT_EQ(capture([](TextOut& o) {
                  listline l(o);
                  l.list_chars("ERROR -- Requested source not found: ");
                  l.list_chars(text_of<16>("STACK1"));
                  l.list_end();
              }),
              " ERROR -- Requested source not found: STACK1          \r\n");
}

TEST(ListLine, DataLineOfFifteenValues) {
    std::string got = capture([](TextOut& o) {
        listline l(o);
        l.list_int(2004010105);
        l.list_int(1800);
        for (float v : {523.5f, 4210.25f, 12.3f, 4.5f, 3600.0f, 10.0f, 850.0f}) l.list_real(v);
        for (int32_t v : {1, 2004010105, 0, 2004010106, 0, 17}) l.list_int(v);
        l.list_end();
    });
    EXPECT_EQ(got, " 2004010105 1800 523.500000 4210.25000 12.3000002 4.50000000 3600.00000 "
                   "10.0000000 850.000000 1 2004010105 0 2004010106 0 17\r\n");
}

TEST(ListLine, SeparatorsBetweenKinds) {
    struct Row {
        const char* name;
        void (*write)(listline&);
        const char* line;
    } rows[] = {
        {"two texts join", [](listline& l) { l.list_chars("AB "), l.list_chars("CD"); }, " AB CD"},
        {"number then text", [](listline& l) { l.list_int(1), l.list_chars("X"); }, " 1 X"},
        {"text then number", [](listline& l) { l.list_chars("X "), l.list_int(1); }, " X  1"},
        {"text keeps trailing blanks", [](listline& l) { l.list_chars("X  "); }, " X  "},
        {"number, text, number",
         [](listline& l) { l.list_int(-1), l.list_chars("="), l.list_real(1.0f); },
         " -1 = 1.00000000"},
        {"empty text", [](listline& l) { l.list_chars(""); }, " "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(capture([&](TextOut& o) {
                      listline l(o);
                      r.write(l);
                      l.list_end();
                  }),
                  std::string(r.line) + "\r\n");
    }
}

TEST(ListLine, LongLinesAreNeverSplit) {
    std::string text(200000, 'x');
    std::string got = capture([&](TextOut& o) {
        listline l(o);
        l.list_chars(text);
        l.list_int(5);
        l.list_end();
    });
    EXPECT_EQ(got, " " + text + " 5\r\n");
}

} // namespace
} // namespace zephalor

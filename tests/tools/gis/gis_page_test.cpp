// zephalor-gis OUTPUT.html without a browser: the packed columns and the texts of the page,
// the page's frame (its policy before any script or style, the data in elements that do
// not run), and the options and names a page refuses. What the page shows and does is
// tested in a browser (page_browser_test.mjs).
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "gis/gis_support.h"
#include "support/fixtures.h"
#include "tools/gis/page/page_assets.h"
#include "tools/gis/page/page_data.h"

namespace zephalor::gis {
namespace {

using test::RunResult;

// --- the packed columns ----------------------------------------------------------------

TEST(PageColumn, DifferencesWithinRunsAsZigzagBytePlanes) {
    // 5, 6, 4 | 4: differences 5, 1, -2 | 4, zigzag 10, 2, 3 | 8.
    const std::vector<uint32_t> words{5, 6, 4, 4}, starts{0, 3};
    // The two bytes already in the string must survive: a column is added at the end, so several
    // can share one buffer.
    std::string out = "ab";
    append_column(out, words, starts);
    // Plane by plane, the low bytes of all four words come first (10, 2, 3, 8), then the three
    // higher planes, all zero here because each zigzag value fits in one byte: 3 * 4 = 12 zeros.
    EXPECT_EQ(out, std::string("ab") + std::string("\x0a\x02\x03\x08", 4) + std::string(12, '\0'));
}

struct ColumnCase {
    const char* name;
    std::vector<uint32_t> words, starts;
};

// The starts are not stored in the bytes, so the reader has to be given the same ones as the
// writer; with others the sums would restart at the wrong words.
TEST(PageColumn, ReadsBackWhatItWrote) {
    const uint32_t top = std::numeric_limits<uint32_t>::max();
    // Differences are taken modulo 2^32, so "wrapping" loses nothing: 0 to top is -1, zigzag 1,
    // and 0 to 0x80000000 is -2^31, zigzag 0xffffffff. In "empty runs" a repeated start opens a
    // run of no words, leaving {1, 2}, {3} and {4}. "float bits" gives each word its own run and
    // includes a NaN pattern, which compares equal here because words are compared as integers.
    const std::vector<ColumnCase> cases = {
        {"empty", {}, {}},
        {"one run", {1, 2, 3, 1000000, 0}, {0}},
        {"no runs given", {7, 7, 7}, {}},
        {"wrapping", {0, top, 0, 0x80000000u, 0x7fffffffu}, {0}},
        {"empty runs", {1, 2, 3, 4}, {0, 0, 2, 2, 3}},
        {"float bits", {0x3f800000u, 0x3f800001u, 0xbf800000u, 0x7fc00000u}, {0, 1, 2, 3}},
    };
    for (const ColumnCase& c : cases) {
        std::string bytes;
        append_column(bytes, c.words, c.starts);
        // Four bytes a word with no header or padding. A wrong size stops the test before the
        // bytes are read back.
        ASSERT_EQ(bytes.size(), 4 * c.words.size()) << c.name;
        // Sized beforehand, since the call passes no separate word count.
        std::vector<uint32_t> back(c.words.size());
        read_column(bytes, c.starts, back);
        EXPECT_EQ(back, c.words) << c.name;
    }
}

TEST(PageBytes, DeflateIsZlibsFormat) {
    std::string in;
    // A pattern of 251 bytes repeats well inside deflate's 32 KiB window, so shrinking more than
    // tenfold is certain to be possible.
    for (int i = 0; i < 100000; ++i) in += static_cast<char>(i % 251);
    const std::string z = deflate_bytes(in, 6);
    ASSERT_LT(z.size(), in.size() / 10);
    // The low four bits of a zlib header's first byte hold the method. A gzip stream starts with
    // 0x1f and would give 15 here.
    EXPECT_EQ(static_cast<unsigned char>(z[0]) & 0x0f, 8); // CM: deflate
    std::string back(in.size(), '\0');
    // In and out: the room in the buffer before the call, the length written after it. Data longer
    // than the input would fail with Z_BUF_ERROR.
    uLongf n = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &n,
                         reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())),
              Z_OK);
    EXPECT_EQ(back, in);
}

// Every line ends in a newline, the last one too, but empty input gives no line at all. The bytes
// ff 00 fe need an explicit length because of the NUL, and their result uses both '/' and '+'.
TEST(PageBytes, Base64OfRfc4648) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
        {std::string("\xff\x00\xfe", 3), "/wD+\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
    // Lines of 76 characters.
    const std::string b = base64(std::string(58, 'x'));
    EXPECT_EQ(b.find('\n'), 76u);
    // 57 bytes fill the first line (57 / 3 * 4 = 76) and the 58th becomes four characters with
    // padding, each line with its newline: 82.
    EXPECT_EQ(b.size(), 76u + 1 + 4 + 1);
}

// Character references are not decoded inside a script element, so the escapes have to be JSON's
// own, which a JSON parser turns back into the same text. Braces are escaped too, so a name
// holding {{DATA}} cannot appear in the page as that marker. Other UTF-8 passes unchanged.
TEST(PageText, JsonStringsCannotEndTheirElement) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"STACK1", "\"STACK1\""},
        {"</script><b>", "\"\\u003c/script\\u003e\\u003cb\\u003e\""},
        {"<!--", "\"\\u003c!--\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"&amp;", "\"\\u0026amp;\""},
        {std::string("\x01\n\x1f", 3), "\"\\u0001\\u000a\\u001f\""},
        {"{{DATA}}", "\"\\u007b\\u007bDATA\\u007d\\u007d\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"\xC3\xBF\xC3\xA9", "\"\xC3\xBF\xC3\xA9\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(json_string(in), out) << in;
}

TEST(PageText, HtmlTextAndLatin1) {
    // Both kinds of quote are replaced, so the text also fits inside an attribute value, and
    // braces become numeric references for the same reason as in JSON strings.
    EXPECT_EQ(html_text("<a href=\"x\">'&'</a>{{T}}"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;&#123;&#123;T&#125;&#125;");
    // Latin-1 codes are Unicode code points, so ff becomes U+00FF in two bytes. NUL, which HTML
    // does not allow, becomes U+FFFD.
    EXPECT_EQ(latin1_utf8(std::string("A\xff\xe9\x00z", 5)), "A\xC3\xBF\xC3\xA9\xEF\xBF\xBDz");
}

// --- the page --------------------------------------------------------------------------

class Page : public testing::Test {
  protected:
    void SetUp() override {
        // A skip here returns from SetUp and keeps the test body from running, so no test needs
        // its own check for the viewer.
        if (!page_assets::kViewer) GTEST_SKIP() << "zephalor-gis built without its web page";
        test::write_file(dir.file("track.dat"), test::small_track());
    }
    RunResult gis(const std::vector<std::string>& args) {
        return test::run_gis(dir.path().string(), args);
    }
    // GoogleTest makes a new fixture object for each test, so files written by one test are not
    // seen by another.
    test::TempDir dir;
};

// A policy in a meta element governs only what the parser meets after it, hence the checks on
// order. With a hash as script source, an inline script runs only if its text matches.
TEST_F(Page, PolicyFirstDataInert) {
    const RunResult r = gis({"track.dat", "out.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The exact listing also shows that no temporary file stays behind.
    EXPECT_EQ(test::listing(dir.path().string()),
              (std::vector<std::string>{"out.html", "track.dat"}));
    const std::string page = test::read_file(dir.file("out.html"));
    const std::size_t csp = page.find("<meta http-equiv=\"Content-Security-Policy\" "
                                      "content=\"default-src 'none'; script-src 'sha256-");
    ASSERT_NE(csp, std::string::npos);
    EXPECT_LT(csp, page.find("<style>"));
    EXPECT_LT(csp, page.find("<script"));
    EXPECT_EQ(page.find("'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(page.find("'unsafe-eval'"), std::string::npos);
    // Three script elements: the description and the data, of types a browser does not run,
    // then the viewer.
    EXPECT_NE(
        page.find(
            "<script type=\"application/json\" id=\"zephalor-meta\">{\"records\":2,\"puffs\":1,"),
        std::string::npos);
    EXPECT_NE(page.find("<script type=\"application/octet-stream\" id=\"zephalor-data\">"),
              std::string::npos);
    std::size_t scripts = 0;
    // Stepping one past each match lets the next search move on; without it the loop would find
    // the same element for ever.
    for (std::size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at) ++scripts;
    EXPECT_EQ(scripts, 3u);
    EXPECT_NE(page.find("\"name\":\"STACK1\""), std::string::npos);
    EXPECT_NE(page.find("\"comment\":\"A test run\""), std::string::npos);
    EXPECT_NE(page.find("GNU Lesser General Public License"), std::string::npos); // GSHHG
    EXPECT_NE(page.find("BSD 2-Clause License"), std::string::npos);              // Leaflet
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Status 2 is for options that do not suit the output and carries the usage hint; status 12 is for
// files and does not.
TEST_F(Page, OptionsAndNamesRefused) {
    const std::string usage = "\nTry 'zephalor-gis --help' for more information.\n";
    // The absent g.tif still gives status 2, so the format is checked before the grid is opened.
    // OUT.HTML gets as far as opening its grid, so the extension is matched without regard to
    // case. The last case gives --overwrite, so the refusal cannot come from the output merely
    // existing.
    const std::vector<Refusal> cases = {
        {"native",
         {"track.dat", "out.html", "--native"},
         2,
         "zephalor-gis: --native: a page is drawn on WGS 84" + usage},
        {"lco",
         {"track.dat", "out.html", "--lco", "A=B"},
         2,
         "zephalor-gis: --lco: a page has no layer options" + usage},
        {"grid of another format",
         {"track.dat", "out.gpkg", "--grid", "g.tif"},
         2,
         "zephalor-gis: --grid: only a page (OUTPUT.html) shows a grid" + usage},
        {"missing grid",
         {"track.dat", "OUT.HTML", "--grid", "none.tif"},
         12,
         "zephalor-gis: the grid 'none.tif': GDAL cannot open it as a raster\n"},
        {"track file as output",
         {"track.dat", "track.dat", "--format", "html", "--overwrite"},
         12,
         "zephalor-gis: the output 'track.dat' is the track file\n"},
    };
    for (const Refusal& c : cases) {
        const RunResult r = gis(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // A refusal leaves no partial output. The cases share one directory, so a leftover would
        // also show in those after it.
        EXPECT_EQ(test::listing(dir.path().string()), (std::vector<std::string>{"track.dat"}))
            << c.name;
    }
}

TEST_F(Page, ExistingPageKeptUnlessOverwrite) {
    test::write_file(dir.file("out.html"), "old");
    RunResult r = gis({"track.dat", "out.html"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err,
              "zephalor-gis: the output 'out.html' exists; give --overwrite to replace it\n");
    // The refusal has to come before the output is opened for writing, or the old text would be
    // gone.
    EXPECT_EQ(test::read_file(dir.file("out.html")), "old");
    r = gis({"track.dat", "out.html", "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the new page replaces the old text instead of following it.
    EXPECT_EQ(test::read_file(dir.file("out.html")).rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(test::listing(dir.path().string()),
              (std::vector<std::string>{"out.html", "track.dat"}));
}

} // namespace
} // namespace zephalor::gis

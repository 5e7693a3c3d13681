// The output file: buffering, cutting at close, and write failures.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testutil.h"
#include "textio/halt.h"
#include "textio/textout.h"

namespace zephalor {
namespace {

using test::TempDir;

TEST(TextOut, CutsAnOlderLongerFileAfterTheLastLine) {
    TempDir dir;
    std::string path = dir.file("plot.txt");
    test::write_file(path, std::string(10000, 'o'));
    TextOut out;
    out.attach(test::open_write(path, false), "plot file");
    out.write("new");
    out.end_line();
    out.close();
    EXPECT_EQ(test::read_file(path), "new\r\n");
}

TEST(TextOut, LeavesAFileUntouchedWhenNothingWasWritten) {
    TempDir dir;
    std::string path = dir.file("plot.txt");
    test::write_file(path, "old content\r\n");
    TextOut out;
    out.attach(test::open_write(path, false), "plot file");
    out.close();
    EXPECT_EQ(test::read_file(path), "old content\r\n");
}

TEST(TextOut, WritesMoreThanItsBuffer) {
    TempDir dir;
    std::string path = dir.file("big.txt");
    TextOut out;
    TextOut::Options o;
    o.buffer = 300;
    out.attach(test::open_write(path, false), "big", o);
    std::string expect;
    for (int i = 0; i < 1000; ++i) {
        char* p = out.reserve(20);
        std::memcpy(p, "0123456789", 10);
        out.commit(p + 10);
        out.end_line();
        expect += "0123456789\r\n";
    }
    out.close();
    EXPECT_EQ(test::read_file(path), expect);
}

TEST(TextOut, DiskFullIsAFailureNamingTheFile) {
    if (test::kWindows) GTEST_SKIP() << "Windows has no device that is always full, as /dev/full";
    int fd = test::open_write("/dev/full", false);
    ASSERT_GE(fd, 0);
    TextOut out;
    out.attach(fd, "plot file '/dev/full'");
    out.write("line");
    out.end_line();
    try {
        out.close();
        FAIL() << "no failure";
    } catch (const RunFailure& f) {
        EXPECT_EQ(f.status, 12);
        EXPECT_NE(f.diagnostic.find("plot file '/dev/full'"), std::string::npos) << f.diagnostic;
    }
    EXPECT_FALSE(out.is_open());
}

TEST(TextOut, DiagnosticsNameTheProgram) {
    // Shows that a failure diagnostic begins with the program given in the options (the
    // write fails on a descriptor open for reading only).
    TempDir dir;
    test::write_file(dir.file("list"), "");
    int fd = test::open_read(dir.file("list"));
    ASSERT_GE(fd, 0);
    TextOut out;
    TextOut::Options o;
    o.prog = "zephalor-split";
    out.attach(fd, "list file 'out/ZEPHALOR.LST'", o);
    out.write("x");
    try {
        out.close();
        FAIL() << "no failure";
    } catch (const RunFailure& f) {
        EXPECT_EQ(
            f.diagnostic.rfind("zephalor-split: cannot write list file 'out/ZEPHALOR.LST': ", 0),
            0u)
            << f.diagnostic;
    }
}

TEST(TextOut, MemorySinkReceivesEveryByteByTheClose) {
    // Shows that a memory-backed output keeps more than its buffer, in order, and that
    // what is still buffered arrives at the flush or the close.
    std::string sink;
    TextOut out;
    out.attach_memory(sink, "list file");
    EXPECT_TRUE(out.is_open());
    std::string expect;
    for (int i = 0; i < 1000; ++i) {
        out.write("0123456789");
        out.end_line();
        expect += "0123456789\r\n";
    }
    out.write("tail");
    out.flush();
    EXPECT_EQ(sink, expect + "tail");
    out.end_line();
    out.close();
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(sink, expect + "tail\r\n");
}

TEST(TextOut, FlushWithWritesTheBufferedBytesThenThePieces) {
    // Shows that a flush with pieces writes what is buffered, then every piece in order
    // (more pieces than one system call takes, empty ones among them), to a file and to
    // memory alike, and that on a full disk it fails as a flush does.
    std::vector<std::string> texts;
    std::vector<platform::Bytes> pieces;
    for (int i = 0; i < 3 * static_cast<int>(platform::kMaxPieces); ++i)
        texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
    std::string expect = "head:";
    for (const std::string& t : texts) {
        pieces.push_back({t.data(), t.size()});
        expect += t;
    }
    TempDir dir;
    const std::string path = dir.file("pieces.txt");
    std::string sink;
    TextOut file, memory;
    file.attach(test::open_write(path), "pieces");
    memory.attach_memory(sink, "pieces");
    for (TextOut* out : {&file, &memory}) {
        out->write("head:");
        out->flush_with(pieces.data(), pieces.size());
        EXPECT_EQ(out->buffered(), 0u);
        out->write("tail");
        out->close();
    }
    EXPECT_EQ(test::read_file(path), expect + "tail");
    EXPECT_EQ(sink, expect + "tail");

    if (test::kWindows) return; // no device that is always full, as /dev/full
    TextOut full;
    full.attach(test::open_write("/dev/full", false), "plot file '/dev/full'");
    full.write("head:");
    try {
        full.flush_with(pieces.data(), pieces.size());
        FAIL() << "no failure";
    } catch (const RunFailure& f) {
        EXPECT_EQ(f.status, 12);
        EXPECT_NE(f.diagnostic.find("plot file '/dev/full'"), std::string::npos) << f.diagnostic;
    }
}

} // namespace
} // namespace zephalor

// The platform layer on the system it was built for: 64-bit sizes and offsets, binary
// bytes, cutting a file, directories, look-ups and names that are not ASCII.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/largefile.h"
#include "support/testutil.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    int err = 0;
    for (long long k; (k = platform::read(fd, buf, sizeof buf, err)) > 0;)
        s.append(buf, static_cast<std::size_t>(k));
    return s;
}

bool write_all(int fd, const std::string& s) {
    int err = 0;
    return platform::write(fd, s.data(), s.size(), err) == static_cast<long long>(s.size());
}

TEST(Platform, SizesAndOffsetsBeyondFourGiB) {
    // Shows that the size of a file of more than 4 GiB is told whole, and that a seek
    // beyond the 4 GiB mark reads the bytes there.
    const uint64_t mark = (uint64_t{9} << 29) + 3; // 4.5 GiB and 3 bytes
    const uint64_t size = uint64_t{5} << 30;
    TempDir dir;
    const std::string path = dir.file("big.dat");
    if (!test::write_sparse(path, {{mark, "MARK"}}, size))
        GTEST_SKIP() << "no room here for a sparse file of " << size << " bytes";
    const int fd = test::open_read(path);
    ASSERT_GE(fd, 0);
    uint64_t got = 0;
    EXPECT_TRUE(platform::is_regular(fd));
    ASSERT_TRUE(platform::file_size(fd, got));
    EXPECT_EQ(got, size);
    int err = 0;
    ASSERT_TRUE(platform::seek(fd, mark - 2, err)) << platform::error_text(err);
    char buf[8] = {};
    EXPECT_EQ(platform::read(fd, buf, 8, err), 8);
    EXPECT_EQ(std::string(buf, 8), std::string("\0\0MARK\0\0", 8));
    ASSERT_TRUE(platform::seek(fd, size, err));
    EXPECT_EQ(platform::read(fd, buf, 8, err), 0);
    platform::close(fd, err);
}

TEST(Platform, BytesPassUnchanged) {
    // Shows that files are binary: line ends, a Ctrl-Z and a zero byte are neither added
    // nor translated, in either direction.
    const std::string bytes = std::string("a\nb\r\nc\r\r\n\x1a"
                                          "d\0e\n",
                                          13);
    TempDir dir;
    const std::string path = dir.file("bytes.txt");
    int fd = test::open_write(path);
    ASSERT_TRUE(write_all(fd, bytes));
    int err = 0;
    platform::close(fd, err);
    EXPECT_EQ(test::read_file(path), bytes);
    fd = test::open_read(path);
    EXPECT_EQ(read_all(fd), bytes);
    platform::close(fd, err);
}

TEST(Platform, TruncateCutsOrExtendsAndKeepsThePosition) {
    TempDir dir;
    const std::string path = dir.file("cut.txt");
    const int fd = test::open_write(path);
    ASSERT_TRUE(write_all(fd, "abcdef"));
    int err = 0;
    ASSERT_TRUE(platform::truncate(fd, 3, err)) << platform::error_text(err);
    EXPECT_EQ(test::read_file(path), "abc");
    ASSERT_TRUE(write_all(fd, "X")); // still at offset 6
    EXPECT_EQ(test::read_file(path), std::string("abc\0\0\0X", 7));
    ASSERT_TRUE(platform::truncate(fd, 9, err));
    EXPECT_EQ(test::read_file(path), std::string("abc\0\0\0X\0\0", 9));
    platform::close(fd, err);
}

TEST(Platform, OpeningForWritingTruncatesOnlyWhenAsked) {
    TempDir dir;
    const std::string path = dir.file("old.txt");
    test::write_file(path, "older content");
    int err = 0;
    int fd = test::open_write(path, false);
    ASSERT_TRUE(write_all(fd, "NEW"));
    platform::close(fd, err);
    EXPECT_EQ(test::read_file(path), "NEWer content");
    fd = test::open_write(path, true);
    ASSERT_TRUE(write_all(fd, "NEW"));
    platform::close(fd, err);
    EXPECT_EQ(test::read_file(path), "NEW");
}

TEST(Platform, LookUpAndDirectories) {
    // Shows what a name refers to, and that a directory opened as a file is refused with
    // the words of "is a directory" on every system.
    TempDir dir;
    test::write_file(dir.file("file.txt"), "x");
    fs::create_directory(dir.file("sub"));
    struct Row {
        std::string name;
        platform::Lookup want;
    } rows[] = {
        {dir.file("file.txt"), platform::Lookup::other},
        {dir.file("sub"), platform::Lookup::directory},
        {dir.file("gone.txt"), platform::Lookup::missing},
        {dir.file("gone/file.txt"), platform::Lookup::missing},
        {dir.file("file.txt") + "/inside", platform::Lookup::missing},
        {"", platform::Lookup::missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::look_up(row.name), row.want);
    }
    int err = 0;
    const int fd = platform::open_read(dir.file("sub"), err);
    if (fd >= 0) {
        EXPECT_TRUE(platform::is_directory(fd)); // POSIX opens it; the opening rules refuse it
        platform::close(fd, err);
    } else {
        EXPECT_EQ(err, platform::is_directory_error()) << platform::error_text(err);
    }
    err = 0;
    EXPECT_LT(platform::open_write(dir.file("sub"), false, err), 0);
    EXPECT_EQ(platform::error_text(err), platform::error_text(platform::is_directory_error()));
}

TEST(Platform, NamesInUtf8) {
    // Shows that a name in UTF-8 names the file of those characters: on Windows it is
    // converted to UTF-16, elsewhere the bytes are the name.
    TempDir dir;
    const std::u8string name = u8"z\u00e9phalor \u65e5\u672c.txt";
    const std::string bytes(name.begin(), name.end());
    const int fd = test::open_write(dir.file(bytes));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, "utf-8"));
    int err = 0;
    platform::close(fd, err);
    EXPECT_TRUE(fs::exists(dir.path() / fs::path(name)));
    EXPECT_EQ(platform::look_up(dir.file(bytes)), platform::Lookup::other);
    const int in = test::open_read(dir.file(bytes));
    EXPECT_EQ(read_all(in), "utf-8");
    platform::close(in, err);
}

TEST(Platform, NamesThatAreNotUtf8StillRoundTrip) {
    // Shows that a name that is not valid UTF-8 (a Latin-1 byte, as a control file saved
    // in a legacy code page gives it) creates a file that the same name finds again.
    TempDir dir;
    const std::string name = test::utf8(dir.path()) + "/caf\xe9.txt";
    const int fd = test::open_write(name);
    ASSERT_GE(fd, 0);
    int err = 0;
    platform::close(fd, err);
    EXPECT_EQ(platform::look_up(name), platform::Lookup::other);
    EXPECT_EQ(platform::look_up(dir.file("cafe.txt")), platform::Lookup::missing);
}

} // namespace
} // namespace zephalor

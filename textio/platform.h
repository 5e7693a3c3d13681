// What differs between operating systems, behind one small interface: opening files by
// name, reading and writing descriptors, seeking forward, cutting a file, the console and
// the command line. Every file is binary: the bytes written are the bytes that reach the
// file. Offsets and sizes are 64-bit everywhere.
//
// Names and arguments are byte strings. On Windows they are UTF-8: the command line is
// converted from UTF-16 to UTF-8, and a name is converted back to UTF-16 to be opened
// (a name that is not valid UTF-8, such as one read from a control file saved in the
// legacy code page, is taken in the active code page instead).
//
// Failing calls return false (or -1) and leave the system's error number in `err`; only
// error_text turns it into words. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ZEPHALOR_CLONES before a function builds it twice on x86-64 Linux, for any x86-64 and for
// x86-64-v3 (AVX2, BMI2, FMA), and the loader picks the one the processor runs. Integer code
// gives the same results in both; floating-point code may differ in the last bits (a fused
// multiply-add rounds once), but a machine always runs the same one. Not under
// ThreadSanitizer: the loader runs the choosing function before the sanitizer's runtime is
// set up, and the program stops at its start.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEPHALOR_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZEPHALOR_UNDER_TSAN 1
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__linux__) &&                               \
    !defined(ZEPHALOR_UNDER_TSAN) &&                                                               \
    (defined(__clang__) ? __clang_major__ >= 14 : defined(__GNUC__))
#define ZEPHALOR_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define ZEPHALOR_CLONES
#endif

namespace zephalor::platform {

// What a name refers to when it is looked up.
enum class Lookup { missing, directory, other };
// `missing` when nothing of that name exists (or a directory on its path does not).
Lookup look_up(const std::string& name);

// Opens an existing file for reading.
int open_read(const std::string& name, int& err);
// Opens a file for writing from its first byte, creating it when missing; `truncate`
// empties an existing file.
int open_write(const std::string& name, bool truncate, int& err);
int close(int fd, int& err);

// What an open descriptor is.
bool is_directory(int fd);
bool is_regular(int fd);
// The size of a regular file.
bool file_size(int fd, uint64_t& size);

// Reads up to n bytes: the count, 0 at the end of the file, -1 on failure. Interrupted
// calls are retried.
long long read(int fd, void* dst, std::size_t n, int& err);
// Writes up to n bytes: the count (0 when nothing could be written), -1 on failure.
long long write(int fd, const void* src, std::size_t n, int& err);
// Bytes in the caller's memory.
struct Bytes {
    const char* data;
    std::size_t size;
};
// Writes the pieces one after another, as one write of their bytes would: the count
// written (0 when nothing could be written), -1 on failure. At most kMaxPieces per call.
inline constexpr std::size_t kMaxPieces = 64;
long long write_pieces(int fd, const Bytes* pieces, std::size_t count, int& err);
// Moves the position of a file to `offset` from its start.
bool seek(int fd, uint64_t offset, int& err);
// Cuts (or extends) a regular file to `length` bytes.
bool truncate(int fd, uint64_t length, int& err);

// The first `size` bytes of an open regular file, mapped read-only into memory for as long
// as the object lives. map is false where the system cannot (or does not) map files; the
// caller then reads the file. The file must not shrink while it is mapped.
class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    bool map(int fd, uint64_t size);
    // The memory of the whole pages within bytes [from, to) is given back; they are read
    // from the file again if they are touched again.
    void release(uint64_t from, uint64_t to);
    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }

  private:
    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
};

// Creates a directory and every missing directory above it; true when it exists
// afterwards as a directory.
bool make_directories(const std::string& name, int& err);

// The most files the process may have open at once (a large number when unlimited).
std::size_t open_file_limit();
// Whether an error number says that the process (or the system) has too many files open.
bool too_many_open_files(int err);

// The words of an error number, as the system says them.
std::string error_text(int err);
// The error number of "no space left on device" and of "is a directory".
int no_space_error();
int is_directory_error();

// Standard output and standard error, set to binary where that is not the default.
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;
void init_console();
// Writes all of s to a console stream, or as much as it takes: a console text that cannot
// be written is lost, and the run still ends as it would.
void console_write(int fd, std::string_view s);
// Whether the stream is a terminal (for progress lines).
bool is_terminal(int fd);

// The processors this process may run on (at least 1).
unsigned cpu_count();

// The raw command line as one string, where the system keeps it so (Windows): true and
// `line` set. False where a program receives its arguments already split (POSIX).
bool raw_command_line(std::string& line);

// The command-line arguments as the system's conventions split them, in the encoding of
// names: argv as it is on POSIX, the UTF-16 command line split by the usual Windows rules
// and converted to UTF-8 on Windows. Programs with a GNU-style command line parse these.
class Arguments {
  public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    int argc() const { return static_cast<int>(args_.size()); }
    char** argv() { return ptrs_.data(); } // argv()[argc()] is a null pointer

  private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

} // namespace zephalor::platform

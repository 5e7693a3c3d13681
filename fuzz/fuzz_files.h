// What the harnesses that run whole programs share: a finding that aborts, files written
// and read whole, and the set of open descriptors.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace fuzz {

// Prints "<harness>: <message>" and aborts, which the fuzzer reports as a finding.
[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* fmt, ...);
// Names the harness in die's messages.
void set_harness_name(const char* name);

// Creates or replaces the file with exactly these bytes.
void write_file(const std::string& path, std::string_view bytes);
// The whole file, or false when it is missing or not a regular file.
bool read_file(const std::string& path, std::string& out);
// Removes a file, a symbolic link or an empty directory, if there is one.
void remove_path(const std::string& path);
bool ends_with_crlf(const std::string& s);
// A new directory named prefix-XXXXXX under /dev/shm when there is one, else $TMPDIR or
// /tmp.
std::string make_temp_dir(const char* prefix);
// The names in directory `path` (none when it is missing).
std::set<std::string> names_in(const std::string& path);
// A descriptor created for writing, emptied.
int open_output(const std::string& path);

// The descriptors open in 0..kFdScan, as a bit set.
constexpr int kFdScan = 256;
struct FdSet {
    uint64_t w[kFdScan / 64] = {};
    bool operator==(const FdSet&) const = default;
};
FdSet open_fds();

} // namespace fuzz

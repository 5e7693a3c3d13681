// Small helpers shared by the tests: temporary directories, files, and capturing what a
// TextOut writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "textio/platform.h"
#include "textio/textout.h"

namespace zephalor::test {

// Built for Windows: some tests cannot hold there (no /dev/full, no symbolic links
// without privileges, no POSIX permission bits or resource limits) and are skipped.
#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr const char* kExeSuffix = ".exe";
#else
inline constexpr bool kWindows = false;
inline constexpr const char* kExeSuffix = "";
#endif

// A path from a name in UTF-8, the encoding of names in the programs on every system.
inline std::filesystem::path native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        static std::mt19937_64 rng{std::random_device{}()};
        for (;;) {
            std::ostringstream name;
            name << "zephalor-test-" << std::hex << rng();
            std::error_code ec;
            if (std::filesystem::create_directory(base / name.str(), ec)) {
                path_ = base / name.str();
                return;
            }
            if (ec) std::abort();
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return utf8(path_ / native(name)); }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(native(path), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(native(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) {
    return std::filesystem::exists(native(path));
}

// Descriptors through the platform layer, as the programs open them; -1 on failure.
inline int open_read(const std::string& path) {
    int err = 0;
    return platform::open_read(path, err);
}
inline int open_write(const std::string& path, bool truncate = true) {
    int err = 0;
    return platform::open_write(path, truncate, err);
}

// What `body` writes to a TextOut, as the bytes of the file.
inline std::string capture(const std::function<void(TextOut&)>& body) {
    TempDir dir;
    std::string path = dir.file("out.txt");
    {
        TextOut out;
        out.attach(open_write(path), "test output");
        body(out);
        out.close();
    }
    return read_file(path);
}

} // namespace zephalor::test

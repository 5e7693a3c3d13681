// Buffered, forward-only reading of the track file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zephalor {

// A 32-bit little-endian word from bytes, whatever the host.
inline uint32_t load_le32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// The bytes of a 32-bit little-endian word, whatever the host.
inline void store_le32(unsigned char* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

class TrackFile {
  public:
    static constexpr std::size_t kDefaultBlock = 1 << 17;

    TrackFile() = default;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    ~TrackFile();

    // Takes over an open descriptor positioned at the file's first byte.
    void attach(int fd, std::string label, std::size_t block = kDefaultBlock);
    void close();
    const std::string& label() const { return label_; }
    // The descriptor read from (-1 before attach and after close).
    int descriptor() const { return fd_; }

    // Offset of the next unread byte.
    uint64_t offset() const { return file_pos_ - buffered(); }
    std::size_t buffered() const { return static_cast<std::size_t>(end_ - cur_); }
    const unsigned char* data() const { return cur_; }
    void advance(std::size_t n) { cur_ += n; } // n <= buffered()

    // Copies the next n bytes to dst; false when the file ends first (what was there
    // has been copied and consumed).
    bool take(void* dst, std::size_t n) {
        if (n <= buffered()) {
            std::memcpy(dst, cur_, n);
            cur_ += n;
            return true;
        }
        return take_slow(static_cast<unsigned char*>(dst), n);
    }
    // Passes over the next n bytes unread; false when the file ends first.
    bool skip(uint64_t n) {
        if (n <= buffered()) {
            cur_ += n;
            return true;
        }
        return skip_slow(n);
    }
    // Tries to have at least n bytes buffered (n at most the block size); false when
    // the file ends first.
    bool ensure(std::size_t n) { return n <= buffered() || refill(n); }
    std::size_t block_size() const { return cap_; }

  private:
    bool refill(std::size_t want);
    bool take_slow(unsigned char* dst, std::size_t n);
    bool skip_slow(uint64_t n);
    std::size_t read_some(unsigned char* dst, std::size_t n); // 0 at end of file

    int fd_ = -1;
    std::string label_;
    bool seekable_ = false;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t cap_ = 0;
    unsigned char* cur_ = nullptr;
    unsigned char* end_ = nullptr;
    uint64_t file_pos_ = 0; // offset of the byte after the buffered ones
    bool at_eof_ = false;
};

} // namespace zephalor

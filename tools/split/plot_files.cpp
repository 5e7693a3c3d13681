#include "tools/split/plot_files.h"

#include <cstring>

#include "textio/platform.h"

namespace zephalor::split {

std::string path_in(const std::string& dir, const std::string& name) {
    std::size_t n = dir.size();
    while (n > 1 && dir[n - 1] == '/') --n;
    if (n == 1 && dir[0] == '/') return "/" + name;
    return dir.substr(0, n) + "/" + name;
}

PlotFiles::PlotFiles(std::string dir, const Options& options, Failures& failures)
    : dir_(std::move(dir)), opt_(options), failures_(failures) {
    if (opt_.max_open < 1) opt_.max_open = 1;
    if (opt_.buffer < 256) opt_.buffer = 256;
}

PlotFiles::~PlotFiles() {
    for (Slot& s : slots_) {
        int err = 0;
        if (s.fd >= 0) platform::close(s.fd, err);
    }
}

std::size_t PlotFiles::add(std::string name) {
    files_.push_back(File{});
    files_.back().name = std::move(name);
    return files_.size() - 1;
}

std::string PlotFiles::path(std::size_t file) const {
    return path_in(dir_, files_[file].name);
}

std::string PlotFiles::label(std::size_t file) const {
    return "plot file '" + path(file) + "'";
}

uint64_t PlotFiles::length(std::size_t file) const {
    const File& f = files_[file];
    return f.flushed + (f.slot >= 0 ? slots_[static_cast<std::size_t>(f.slot)].used : 0);
}

void PlotFiles::fail(std::size_t file, const char* what, int err) {
    File& f = files_[file];
    if (f.failed) return;
    f.failed = true;
    if (f.slot >= 0) {
        // What did reach the file is kept, and the file is cut after it.
        Slot& s = slots_[static_cast<std::size_t>(f.slot)];
        int ignored = 0;
        if (f.regular) (void)platform::truncate(s.fd, f.flushed, ignored);
        platform::close(s.fd, ignored);
        s.fd = -1;
        s.used = 0;
        f.slot = -1;
        --open_count_;
    }
    failures_.failed(file, std::string(opt_.prog) + ": cannot " + what + " " + label(file) + ": " +
                               platform::error_text(err) + "\n");
}

bool PlotFiles::write_out(Slot& s, const char* p, std::size_t n) {
    const std::size_t file = s.file;
    while (n > 0) {
        int err = 0;
        const long long k = platform::write(s.fd, p, n, err);
        if (k <= 0) {
            // A write that takes nothing would never finish: count it as a full device.
            fail(file, "write", k == 0 ? platform::no_space_error() : err);
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
        files_[file].flushed += static_cast<uint64_t>(k);
    }
    return true;
}

bool PlotFiles::flush(Slot& s) {
    const std::size_t n = s.used;
    s.used = 0;
    return n == 0 || write_out(s, s.buf.get(), n);
}

void PlotFiles::close_slot(Slot& s) {
    File& f = files_[s.file];
    int err = 0;
    const bool closed = platform::close(s.fd, err) == 0;
    s.fd = -1;
    s.used = 0;
    f.slot = -1;
    --open_count_;
    if (!closed) fail(s.file, "close", err);
}

void PlotFiles::evict_oldest(const Slot* keep) {
    Slot* oldest = nullptr;
    for (Slot& s : slots_)
        if (s.fd >= 0 && &s != keep && (oldest == nullptr || s.last_use < oldest->last_use))
            oldest = &s;
    if (oldest == nullptr) return;
    if (flush(*oldest)) close_slot(*oldest);
}

PlotFiles::Slot* PlotFiles::free_slot() {
    if (open_count_ >= opt_.max_open) evict_oldest(nullptr);
    for (Slot& s : slots_)
        if (s.fd < 0) return &s;
    slots_.emplace_back();
    return &slots_.back();
}

int PlotFiles::open_fd(std::size_t file) {
    for (;;) {
        int err = 0;
        ++opens_;
        const int fd = platform::open_write(path(file), false, err);
        if (fd >= 0) return fd;
        if (!platform::too_many_open_files(err) || open_count_ == 0) {
            fail(file, "open", err);
            return -1;
        }
        // Fewer files can be open than thought: give up one and keep to what is left.
        evict_oldest(nullptr);
        opt_.max_open = open_count_ + 1;
    }
}

PlotFiles::Slot* PlotFiles::open_slot(std::size_t file) {
    File& f = files_[file];
    if (f.slot >= 0) {
        Slot& s = slots_[static_cast<std::size_t>(f.slot)];
        s.last_use = ++tick_;
        return &s;
    }
    // The slot is taken before the file is opened, so that the opening cannot give it up.
    const std::size_t index = static_cast<std::size_t>(free_slot() - slots_.data());
    const int fd = open_fd(file);
    if (fd < 0) return nullptr;
    if (!f.opened) {
        f.opened = true;
        f.regular = platform::is_regular(fd);
        if (f.regular && !platform::file_size(fd, f.old_size)) f.old_size = 0;
    } else if (f.regular) {
        int err = 0;
        if (!platform::seek(fd, f.flushed, err)) {
            int ignored = 0;
            platform::close(fd, ignored);
            fail(file, "reopen", err);
            return nullptr;
        }
    }
    Slot& s = slots_[index];
    s.fd = fd;
    s.file = file;
    s.used = 0;
    s.last_use = ++tick_;
    if (!s.buf) s.buf = std::make_unique<char[]>(opt_.buffer);
    f.slot = static_cast<int32_t>(index);
    ++open_count_;
    return &s;
}

void PlotFiles::write(std::size_t file, const char* p, std::size_t n) {
    const File& f = files_[file];
    if (f.failed || f.finished || n == 0) return;
    Slot* s = open_slot(file);
    if (s == nullptr) return;
    if (s->used + n > opt_.buffer && !flush(*s)) return;
    // A group's lines that would fill half the buffer or more go out in one write of their
    // own when nothing is waiting before them: copying them first would only cost time.
    if (n >= opt_.buffer / 2 && s->used == 0) {
        write_out(*s, p, n);
        return;
    }
    std::memcpy(s->buf.get() + s->used, p, n);
    s->used += n;
}

void PlotFiles::finish(std::size_t file) {
    File& f = files_[file];
    if (f.finished) return;
    f.finished = true;
    if (f.failed) return;
    int err = 0;
    if (f.slot >= 0) {
        Slot& s = slots_[static_cast<std::size_t>(f.slot)];
        if (!flush(s)) return;
        if (f.regular && !platform::truncate(s.fd, f.flushed, err)) {
            fail(file, "cut", err);
            return;
        }
        close_slot(s);
        return;
    }
    // Closed while being written: only a file that was longer before needs cutting.
    if (!f.opened || !f.regular || f.old_size <= f.flushed) return;
    const int fd = open_fd(file);
    if (fd < 0) return;
    const bool cut = platform::truncate(fd, f.flushed, err);
    int close_err = 0;
    const bool closed = platform::close(fd, close_err) == 0;
    if (!cut)
        fail(file, "cut", err);
    else if (!closed)
        fail(file, "close", close_err);
}

} // namespace zephalor::split

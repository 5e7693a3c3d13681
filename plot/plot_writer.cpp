#include "plot/plot_writer.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "params.h"
#include "plot/chunk_pool.h"
#include "plot/data_line.h"
#include "plot/procdat.h"
#include "plot/threaded_reader.h"
#include "textio/platform.h"

namespace zephalor {

namespace {

// The shortest data line: 15 blanks, 8 one-digit integers, 7 reals of three characters
// ("Inf", "NaN") and the line end.
constexpr std::size_t kShortestLine = 15 + 8 + 7 * 3 + 2;

// procdat's plot file, written by the consumer as procdat's own buffered writes would
// write it: before each group of ntrk records, a buffer with less room than ntrk lines
// of kDataLineRoom bytes is flushed (TextOut::reserve), at the very same bytes, so that a
// write that fails fails at the same group and leaves the same bytes in the file. The
// lines since the last flush stay in their chunks, which the consumer holds, until the
// next flush writes them straight from there.
class PlotWriter final : public ChunkConsumer {
  public:
    PlotWriter(GroupPipeline& pipe, TextOut& plt, std::size_t held_limit)
        : pipe_(pipe), plt_(plt), held_limit_(held_limit), fill_(plt.buffered()) {
        held_.reserve(held_limit + 1);
        pieces_.reserve(held_limit + 2);
    }

    // The chunks that span the plot file's buffer, which full chunks (of more than
    // chunk_records - MXTRAK records) of the shortest lines cannot leave unspanned; at most
    // kMostHeld, which the pipeline makes when it starts (the lines of older chunks are
    // copied into the buffer instead, which writes the same bytes).
    static constexpr std::size_t kMostHeld = 16;
    static std::size_t held_limit(const TextOut& plt, int chunk_records) {
        const std::size_t full =
            static_cast<std::size_t>(std::max(chunk_records - MXTRAK + 1, 1)) * kShortestLine;
        return std::min(plt.capacity() / full + 2, kMostHeld);
    }

    bool take(Chunk& c) override {
        try {
            place(c);
        } catch (...) {
            // The write failed: nothing more is written, and the run ends with it.
            const bool held =
                std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.c == &c; });
            give_back_held();
            if (!held) pipe_.give_back(&c);
            throw;
        }
        return true;
    }

    // What procdat would still hold in its buffer goes into the plot file's buffer, to
    // be written when the file is flushed or closed.
    void drained() override {
        while (!held_.empty()) copy_oldest_held();
    }

  private:
    struct Held {
        Chunk* c;
        int32_t from; // the first group not yet written
    };

    void place(Chunk& c) {
        const std::size_t cap = plt_.capacity();
        int32_t from = 0;   // the chunk's groups before `from` are written
        std::size_t at = 0; // bytes of the chunk's groups from `from` up to group g
        for (int32_t g = 0; g < c.groups(); ++g) {
            const std::size_t need =
                static_cast<std::size_t>(std::max(c.group(g).per.ntrk, 0)) * kDataLineRoom;
            if (cap - (fill_ + at) < need) {
                flush_before(c, from, at);
                from = g;
                at = 0;
                // A buffer too small for the group even when empty (only with the small
                // buffers of tests) fails here as procdat's reservation does.
                if (need > cap) (void)plt_.reserve(need);
            }
            at += c.bytes(g);
        }
        hold(c, from);
    }

    // Writes the held lines and the chunk's `at` bytes from group `from` on in one flush.
    void flush_before(Chunk& c, int32_t from, std::size_t at) {
        pieces_.clear();
        for (const Held& h : held_)
            if (h.c->bytes_from(h.from) > 0)
                pieces_.push_back({h.c->text(h.from), h.c->bytes_from(h.from)});
        if (at > 0) pieces_.push_back({c.text(from), at});
        plt_.flush_with(pieces_.data(), pieces_.size());
        give_back_held();
        fill_ = 0;
    }

    void hold(Chunk& c, int32_t from) {
        fill_ += c.bytes_from(from);
        held_.push_back({&c, from});
        while (held_.size() > held_limit_) copy_oldest_held();
    }

    // Moves the held lines of the oldest held chunk into the plot file's buffer, where
    // they come right after what it holds, and hands the chunk back. They fit: the buffer
    // never holds more than procdat's would.
    void copy_oldest_held() {
        const Held h = held_.front();
        held_.erase(held_.begin());
        plt_.write(h.c->text(h.from), h.c->bytes_from(h.from));
        pipe_.give_back(h.c);
    }

    void give_back_held() {
        for (const Held& h : held_) pipe_.give_back(h.c);
        held_.clear();
    }

    GroupPipeline& pipe_;
    TextOut& plt_;
    const std::size_t held_limit_;
    std::vector<Held> held_; // oldest first; only the first may have had groups written
    std::vector<platform::Bytes> pieces_;
    std::size_t fill_; // the bytes procdat's buffer would hold
};

class OneSourceSelector final : public GroupSelector {
  public:
    OneSourceSelector(int32_t itype, int32_t isrc) : itype_(itype), isrc_(isrc) {}
    int32_t tag(int32_t src_type, int32_t src_num) override {
        return src_type == itype_ && src_num == isrc_ ? 0 : -1;
    }

  private:
    int32_t itype_, isrc_;
};

} // namespace

void procdat_threads(TrackFile& trk, TextOut& plt, const ReportUnit& lstu, int32_t itype,
                     int32_t isrc, const PipelineShape& shape) {
    const std::size_t held = PlotWriter::held_limit(plt, shape.chunk_records);
    GroupPipeline pipe(shape, held);
    PlotWriter writer(pipe, plt, held);
    if (!pipe.start(writer)) {
        auto trak = std::make_unique<Trak>();
        procdat(trk, plt, lstu, *trak, itype, isrc);
        return;
    }
    OneSourceSelector selector(itype, isrc);
    scan_groups_threaded(trk, lstu, pipe, selector, true);
}

} // namespace zephalor

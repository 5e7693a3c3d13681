// The chunks of whole snapshot groups that the threaded loop passes between its threads,
// and the pipeline that owns them: a reading thread fills chunks with the records of the
// groups wanted; worker threads compose their lines (compose_group); one consumer thread
// takes the chunks in file order. The reading and the consumer's threads compose a
// waiting chunk themselves when they would otherwise wait and no worker is free to: so
// that on few processors fewer threads (none besides those two) keep them all busy.
//
// Memory is bounded by a fixed pool of chunks; nothing is allocated per record and the
// threads meet once per chunk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plot/data_line.h"
#include "trackio/trackfile.h"
#include "trackio/trakdat.h"
#include "trak.h"

namespace zephalor {

struct PipelineShape {
    int workers = 2;              // threads composing lines besides the reading and the
                                  // consumer's, which compose alone when there are none
    int chunk_records = 10 * 200; // track records per chunk, at least MXTRAK
};

// A group as a chunk keeps it: its period record as read (dates in Julian form, ntrk the
// records in the file), its records in the chunk, and once composed its lines.
struct ChunkGroup {
    Period per;
    int32_t tag;   // what the reader's selector said of the group's source
    int32_t first; // its first record in the chunk
    int32_t kept;  // its records in the chunk, from the first on (per.ntrk, or fewer
                   // where a bad snapshot time ends the run)
    int32_t lines; // the lines composed: kept, or fewer before a bad snapshot time
};

// Whole groups of records as the reading thread copies them from the track file, and the
// lines a worker composes from them.
class Chunk {
  public:
    explicit Chunk(std::size_t capacity);

    // The consumer's side, once the chunk is composed.
    int32_t groups() const { return ngroups_; }
    const ChunkGroup& group(int32_t g) const { return groups_[at(g)]; }
    // The lines of group g, and of groups g to the last.
    const char* text(int32_t g) const { return text_.get() + starts_[at(g)]; }
    std::size_t bytes(int32_t g) const { return starts_[at(g + 1)] - starts_[at(g)]; }
    std::size_t bytes_from(int32_t g) const { return starts_[at(ngroups_)] - starts_[at(g)]; }
    // The snapshot date-hour (Julian form) of record k of group g.
    int32_t snapshot_time(int32_t g, int32_t k) const { return record_time(group(g).first + k); }
    // The track-file offset after the chunk's last group.
    uint64_t offset() const { return offset_; }

    // The reader's side. Whether a group of n records still fits.
    bool has_room(int32_t n) const { return records_ + n <= capacity_ && ngroups_ < capacity_; }
    // The records the groups added so far keep; the next group's first is there.
    int32_t records() const { return records_; }
    // Record r as the track file frames it (copy_tracks), to be filled or read.
    unsigned char* record(int32_t r) { return recs_.get() + at(r) * kFramedTrack; }
    // The snapshot date-hour (Julian form) of record r.
    int32_t record_time(int32_t r) const {
        return static_cast<int32_t>(load_le32(recs_.get() + at(r) * kFramedTrack + 4));
    }
    // Adds a group whose records were copied from cg.first on; `offset` is the track
    // file's offset after it.
    void add_group(const ChunkGroup& cg, uint64_t offset) {
        groups_[at(ngroups_++)] = cg;
        records_ = cg.first + cg.kept;
        offset_ = offset;
    }

    // The pipeline's side: empties a chunk taken from the free ones, and composes the
    // lines of every group (on any thread but the consumer's, `prime`: see compose).
    void clear() {
        records_ = 0;
        ngroups_ = 0;
    }
    void compose(Trak& trak, SnapshotDates& dates, bool prime);

  private:
    // An index of groups or records (never negative) into the arrays.
    static std::size_t at(int32_t i) { return static_cast<std::size_t>(i); }

    const int32_t capacity_;                // records
    std::unique_ptr<unsigned char[]> recs_; // as the track file frames them (copy_tracks)
    std::unique_ptr<ChunkGroup[]> groups_;
    std::unique_ptr<char[]> text_;
    std::unique_ptr<uint32_t[]> starts_; // group g's lines: text_[starts_[g], starts_[g + 1])
    int32_t records_ = 0;
    int32_t ngroups_ = 0;
    uint64_t offset_ = 0;
};

// The thread that takes the chunks in file order.
class ChunkConsumer {
  public:
    virtual ~ChunkConsumer() = default;
    // The next chunk, composed. The consumer hands it back (GroupPipeline::give_back)
    // when done with it, at once or later; it may keep up to the number of chunks the
    // pipeline was made with. Returns false when nothing later matters (the last wanted
    // file is finished): later chunks are dropped and the reading stops before the next
    // group. An exception ends the reading the same way, and finish() throws it.
    virtual bool take(Chunk& c) = 0;
    // After the last chunk was taken (when take never returned false or threw).
    virtual void drained() {}
};

class GroupPipeline {
  public:
    // `held`: the chunks the consumer may keep at once.
    GroupPipeline(const PipelineShape& shape, std::size_t held);
    GroupPipeline(const GroupPipeline&) = delete;
    GroupPipeline& operator=(const GroupPipeline&) = delete;
    ~GroupPipeline(); // stops the threads; what is still in the pipeline is dropped

    // Starts the consumer's thread and a first worker, if any are wanted; false when the
    // consumer's cannot be started (nothing runs then, and the caller does the work on
    // one thread). Further workers start as chunks find none waiting, up to the number
    // wanted; chunks are made as they are needed, up to the size of the pool.
    bool start(ChunkConsumer& consumer);

    // The reader's side. The chunk being filled, with room for n more records (n <=
    // MXTRAK): the current one, or after handing that on, a free one.
    Chunk& room_for(int32_t n);
    // Whether the consumer said that nothing later matters (or failed).
    bool settled() const;
    // Hands on the last chunk, waits until the consumer has taken every chunk and
    // drained, and stops the threads. Throws what the consumer threw; returns whether
    // the consumer settled the run.
    bool finish();

    // The consumer's side: a chunk it is done with.
    void give_back(Chunk* c);

  private:
    // A chunk handed on, with its place in file order.
    struct Job {
        Chunk* c = nullptr;
        uint64_t seq = 0;
    };
    // A chunk on its way to the consumer.
    struct Slot {
        Chunk* c = nullptr;
        bool composed = false;
    };

    void submit(Chunk* c);
    bool start_worker();
    void stop(bool abandon);
    void work(Trak& trak);
    void consume();
    // Whether the reading or the consumer's thread should compose a waiting chunk rather
    // than wait: one waits, and no worker waits for it. With m_ held.
    bool help_wanted() const { return queue_size_ > 0 && idle_ == 0; }
    // Takes a waiting chunk off the queue (with m_ held, lk) for the reading thread
    // (`reader`) or the consumer's, composes it with lk unlocked, unless nothing later
    // matters, and marks it composed.
    void compose_next(std::unique_lock<std::mutex>& lk, Trak& trak, SnapshotDates& dates,
                      bool reader);

    const int workers_wanted_;
    const int chunk_records_;
    std::size_t pool_size_ = 0;                // chunks at most
    std::size_t least_pool_ = 0;               // chunks made at the start
    std::size_t ahead_limit_ = 0;              // chunks at most between the reader and the consumer
    std::vector<std::unique_ptr<Chunk>> pool_; // the reader's
    ChunkConsumer* consumer_ = nullptr;

    mutable std::mutex m_;
    std::condition_variable cv_free_; // a chunk became free, or one fewer is ahead
    std::condition_variable cv_work_; // a chunk is waiting for a worker, or the end
    std::condition_variable cv_done_; // a chunk was composed or is waiting, or the end
    std::vector<Chunk*> free_;
    std::vector<Job> queue_; // ring of chunks for the workers
    std::size_t queue_head_ = 0, queue_size_ = 0;
    std::vector<Slot> order_; // chunk of sequence number s at s % its size
    uint64_t submitted_ = 0;
    std::size_t ahead_ = 0;       // chunks the reader took that the consumer has not
    int idle_ = 0;                // workers waiting for a chunk
    bool consumer_waits_ = false; // the consumer waits for its next chunk (cv_done_)
    bool closed_ = false;         // no more chunks come
    bool abandon_ = false;        // stop without taking what is left
    bool settled_ = false;
    std::atomic<bool> settled_flag_{false}; // settled_, for the reader's look at each group
    std::exception_ptr error_;              // what the consumer threw

    std::vector<std::thread> workers_;         // started by the reader
    std::vector<std::unique_ptr<Trak>> traks_; // one for each worker
    std::thread consumer_thread_;
    std::unique_ptr<Trak> reader_trak_, consumer_trak_; // theirs, to compose with
    SnapshotDates reader_dates_;
    Chunk* cur_ = nullptr; // the reader's
};

} // namespace zephalor

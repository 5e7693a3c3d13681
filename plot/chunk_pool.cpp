#include "plot/chunk_pool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "params.h"
#include "util/calendar.h"

namespace zephalor {

namespace {

template <class T> std::unique_ptr<T[]> uninitialised(std::size_t n) {
    return std::make_unique_for_overwrite<T[]>(n);
}

// The Gregorian date-hour of a Julian one the reading thread checked.
int32_t checked_gregorian(int32_t julian) {
    int32_t gregorian = 0;
    (void)to_gregorian(julian, gregorian);
    return gregorian;
}

// Workers beyond this many share the chunks of this many.
constexpr int kPoolWorkers = 16;
// Chunks further ahead of the consumer, so that the reading thread, composing the chunk it
// has just filled when it may read no further, leaves the consumer's thread older ones
// to compose rather than the next one it waits for. Four did best on two processors.
constexpr std::size_t kHelperAhead = 4;
// Bytes a data line likely takes, for zeroing ahead of it (the benchmark's take 126 to 135).
constexpr std::size_t kLikelyLine = 140;

} // namespace

// The records, the groups, the text and the group starts are left uninitialised, so that
// only the bytes a chunk uses become resident.
Chunk::Chunk(std::size_t capacity)
    : capacity_(static_cast<int32_t>(capacity)),
      recs_(uninitialised<unsigned char>(capacity * kFramedTrack)),
      groups_(uninitialised<ChunkGroup>(capacity)),
      text_(uninitialised<char>(capacity * kDataLineRoom)),
      starts_(uninitialised<uint32_t>(capacity + 1)) {}

// Composes the lines of every group, a group at a time in the worker's own trak. A group
// has room for kDataLineRoom bytes per record kept from its start on, as compose_group
// needs: the groups' records lie one after another.
//
// With `prime`, the text a group's lines will likely take is zeroed first, from where the
// last zeroing ended on: the consumer's thread read that memory last, as it wrote an
// earlier chunk, and whole cache lines written at once become this thread's own at far
// less cost than the lines' bytes written into them one field at a time.
void Chunk::compose(Trak& trak, SnapshotDates& dates, bool prime) {
    char* const base = text_.get();
    char* p = base;
    char* primed = base; // zeroed up to here
    for (int32_t g = 0; g < ngroups_; ++g) {
        ChunkGroup& cg = groups_[at(g)];
        starts_[at(g)] = static_cast<uint32_t>(p - base);
        Group group;
        group.per = cg.per;
        group.per.ntrk = cg.kept;
        group.dathr_b = checked_gregorian(cg.per.dathr_b);
        group.dathr_e = checked_gregorian(cg.per.dathr_e);
        decode_tracks(record(cg.first), cg.kept, trak);
        if (prime) {
            char* const likely = p + static_cast<std::size_t>(cg.kept) * kLikelyLine;
            if (likely > primed) {
                std::memset(primed, 0, static_cast<std::size_t>(likely - primed));
                primed = likely;
            }
        }
        const GroupLines lines = compose_group(p, group, trak, dates);
        p = lines.end;
        primed = std::max(primed, p);
        cg.lines = lines.lines;
    }
    starts_[at(ngroups_)] = static_cast<uint32_t>(p - base);
}

GroupPipeline::GroupPipeline(const PipelineShape& shape, std::size_t held)
    : workers_wanted_(std::max(shape.workers, 0)),
      chunk_records_(std::max(shape.chunk_records, static_cast<int>(MXTRAK))) {
    // Ahead of the consumer: a chunk for each worker (more than kPoolWorkers would only
    // wait), the one being filled, two more to keep every thread busy and kHelperAhead
    // for the reading and the consumer's threads to compose; then those the consumer
    // holds.
    ahead_limit_ =
        static_cast<std::size_t>(std::min(workers_wanted_, kPoolWorkers)) + 3 + kHelperAhead;
    pool_size_ = ahead_limit_ + held + 1;
    least_pool_ = held + 2;
}

GroupPipeline::~GroupPipeline() {
    stop(true);
}

bool GroupPipeline::start(ChunkConsumer& consumer) {
    consumer_ = &consumer;
    try {
        pool_.reserve(pool_size_);
        free_.reserve(pool_size_);
        queue_.assign(pool_size_, Job{});
        order_.assign(pool_size_, Slot{});
        workers_.reserve(static_cast<std::size_t>(workers_wanted_));
        traks_.reserve(static_cast<std::size_t>(workers_wanted_));
        reader_trak_ = std::make_unique<Trak>();
        consumer_trak_ = std::make_unique<Trak>();
        // The chunks the consumer may hold and two more, made now: were one of them
        // missing later, the consumer could hold every chunk there is while it waits for
        // the next, and the reading thread wait for one to fill.
        while (pool_.size() < least_pool_) {
            pool_.push_back(std::make_unique<Chunk>(static_cast<std::size_t>(chunk_records_)));
            free_.push_back(pool_.back().get());
        }
        consumer_thread_ = std::thread([this] { consume(); });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    // A worker that cannot be started is done without: the reading and the consumer's
    // threads compose then.
    if (workers_wanted_ > 0) (void)start_worker();
    return true;
}

bool GroupPipeline::start_worker() {
    try {
        traks_.push_back(std::make_unique<Trak>());
        Trak* trak = traks_.back().get();
        workers_.emplace_back([this, trak] { work(*trak); });
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void GroupPipeline::stop(bool abandon) {
    {
        std::lock_guard lk(m_);
        closed_ = true;
        if (abandon) abandon_ = true;
    }
    cv_work_.notify_all();
    cv_done_.notify_all();
    if (consumer_thread_.joinable()) consumer_thread_.join();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

Chunk& GroupPipeline::room_for(int32_t n) {
    if (cur_ != nullptr && cur_->has_room(n)) return *cur_;
    if (cur_ != nullptr) submit(cur_);
    std::unique_lock lk(m_);
    for (;;) {
        const auto room = [&] {
            return ahead_ < ahead_limit_ && (!free_.empty() || pool_.size() < pool_size_);
        };
        cv_free_.wait(lk, [&] { return room() || help_wanted(); });
        if (!room()) {
            // Rather than wait, compose a chunk no worker is free to.
            compose_next(lk, *reader_trak_, reader_dates_, true);
            continue;
        }
        if (!free_.empty()) break;
        lk.unlock();
        std::unique_ptr<Chunk> made;
        try {
            made = std::make_unique<Chunk>(static_cast<std::size_t>(chunk_records_));
        } catch (const std::bad_alloc&) {
        }
        lk.lock();
        if (made == nullptr) {
            pool_size_ = pool_.size(); // the chunks there are will do
        } else {
            pool_.push_back(std::move(made));
            free_.push_back(pool_.back().get());
        }
    }
    ++ahead_;
    cur_ = free_.back();
    free_.pop_back();
    cur_->clear();
    return *cur_;
}

void GroupPipeline::compose_next(std::unique_lock<std::mutex>& lk, Trak& trak, SnapshotDates& dates,
                                 bool reader) {
    // The reading thread takes the chunk it has just filled, whose records it still has
    // at hand; the consumer's the one it needs soonest.
    Job job;
    if (reader) {
        job = queue_[(queue_head_ + queue_size_ - 1) % queue_.size()];
    } else {
        job = queue_[queue_head_];
        queue_head_ = (queue_head_ + 1) % queue_.size();
    }
    --queue_size_;
    const bool wanted = !settled_; // else the consumer drops it
    lk.unlock();
    if (wanted) job.c->compose(trak, dates, reader);
    lk.lock();
    order_[job.seq % order_.size()].composed = true;
    if (consumer_waits_) {
        lk.unlock();
        cv_done_.notify_one();
        lk.lock();
    }
}

void GroupPipeline::submit(Chunk* c) {
    bool more, wake_consumer;
    {
        std::lock_guard lk(m_);
        const uint64_t seq = submitted_++;
        order_[seq % order_.size()] = {c, false};
        queue_[(queue_head_ + queue_size_) % queue_.size()] = {c, seq};
        ++queue_size_;
        more = idle_ == 0 && workers_.size() < static_cast<std::size_t>(workers_wanted_);
        wake_consumer = consumer_waits_ && idle_ == 0;
    }
    cv_work_.notify_one();
    if (wake_consumer) cv_done_.notify_one();
    if (more) start_worker(); // a worker that cannot be started is done without
}

void GroupPipeline::give_back(Chunk* c) {
    {
        std::lock_guard lk(m_);
        free_.push_back(c);
    }
    cv_free_.notify_one();
}

bool GroupPipeline::settled() const {
    return settled_flag_.load(std::memory_order_relaxed);
}

bool GroupPipeline::finish() {
    if (cur_ != nullptr) {
        if (cur_->groups() > 0) {
            submit(cur_);
        } else {
            {
                std::lock_guard lk(m_);
                --ahead_;
            }
            give_back(cur_);
        }
        cur_ = nullptr;
    }
    {
        // What is left to compose is shared with the consumer.
        std::unique_lock lk(m_);
        while (help_wanted()) compose_next(lk, *reader_trak_, reader_dates_, true);
    }
    stop(false);
    std::lock_guard lk(m_);
    if (error_) std::rethrow_exception(error_);
    return settled_;
}

void GroupPipeline::work(Trak& trak) {
    SnapshotDates dates;
    for (;;) {
        Job job;
        bool wanted;
        {
            std::unique_lock lk(m_);
            ++idle_;
            cv_work_.wait(lk, [&] { return queue_size_ > 0 || closed_; });
            --idle_;
            if (queue_size_ == 0 || abandon_) return;
            job = queue_[queue_head_];
            queue_head_ = (queue_head_ + 1) % queue_.size();
            --queue_size_;
            wanted = !settled_; // else the consumer drops it
        }
        if (wanted) job.c->compose(trak, dates, true);
        {
            std::lock_guard lk(m_);
            order_[job.seq % order_.size()].composed = true;
        }
        cv_done_.notify_one();
    }
}

void GroupPipeline::consume() {
    SnapshotDates dates;
    uint64_t next = 0;
    bool taking = true;
    for (;;) {
        Chunk* c;
        {
            std::unique_lock lk(m_);
            Slot& slot = order_[next % order_.size()];
            for (;;) {
                if (abandon_ || (slot.c != nullptr && slot.composed) ||
                    (closed_ && next == submitted_))
                    break;
                if (help_wanted()) {
                    // Rather than wait, compose a chunk no worker is free to.
                    compose_next(lk, *consumer_trak_, dates, false);
                    continue;
                }
                consumer_waits_ = true;
                cv_done_.wait(lk);
                consumer_waits_ = false;
            }
            if (abandon_ || next == submitted_) break;
            c = slot.c;
            slot = {};
            --ahead_;
        }
        cv_free_.notify_one();
        ++next;
        if (!taking) {
            give_back(c);
            continue;
        }
        bool more = false;
        std::exception_ptr error;
        try {
            more = consumer_->take(*c);
        } catch (...) {
            error = std::current_exception();
        }
        if (!more) {
            // Nothing later matters: what follows is dropped, and the reading stops.
            std::lock_guard lk(m_);
            settled_ = true;
            error_ = error;
            taking = false;
            settled_flag_.store(true, std::memory_order_relaxed);
        }
    }
    bool abandoned;
    {
        std::lock_guard lk(m_);
        abandoned = abandon_;
    }
    if (!taking || abandoned) return;
    try {
        consumer_->drained();
    } catch (...) {
        std::lock_guard lk(m_);
        settled_ = true;
        error_ = std::current_exception();
        settled_flag_.store(true, std::memory_order_relaxed);
    }
}

} // namespace zephalor

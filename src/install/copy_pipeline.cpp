// The pipeline of prepares ahead of commits: its threads, its window and its flushes.

#include "install/copy_pipeline.h"

#include <algorithm>
#include <utility>

namespace {

// Enough files ahead of the commits to keep the disk busy, and no more: each
// holds an open file and its share of the disk until it is put in place.
constexpr std::size_t kMaxFilesInFlight = 1024;
constexpr std::uint64_t kMaxBytesInFlight = std::uint64_t{256} << 20;
// Committed copies handed to a worker at once, to let go of the files they replaced.
constexpr std::size_t kRetiredBatch = 32;
// Commits told to the pool a few at a time: each telling takes the lock that
// the preparing threads share, and the commit thread waited there once in
// ten files when it took it for each.
constexpr std::size_t kCommitsToldAtOnce = 16;
// Flushed copies that the commit thread takes at once, for the same reason.
constexpr std::size_t kTakenAtOnce = 64;
// More threads than this only wait for the file system's own locks (ext4's
// inode allocation, measured with 4 to 15 threads on 10,000 small files).
constexpr std::size_t kMaxThreads = 8;
// A flush waits for an eighth of the window of copies (fewer where the
// window is smaller), or until no more may be prepared: a flush as soon as
// the commits waited for a copy made many small ones, which on ext4 without
// a journal (each syncfs writes out every inode changed since the one
// before) cost 10,000 files of 4 KiB over an existing copy 0.80 s where 128
// took 0.33 (into an empty target 0.27 where 0.14). More is slower on XFS,
// whose syncfs is quick (over an existing copy 0.34 s with 256, 0.32 with
// 128 and with 64), and faster where each flush commits the whole file
// system (Btrfs): a quarter of the window there, as its floor flushes,
// took 1.52 s over an existing copy where 128 took 1.59, and 0.87 s into an
// empty target where 0.91.
constexpr std::size_t kFlushBatch = 128;
constexpr std::size_t kWholeCommitFlushBatch = 256;
// On one processor the commit thread prepares during a flush: 512 took
// 0.42 s where 256 took 0.46 and 1,024 (the whole window, so that nothing
// is left to prepare during a flush) 0.52, without a journal; on a
// journalled ext4 512 and 256 were alike.
constexpr std::size_t kOneProcessorFlushBatch = 512;

}  // namespace

CopyPipeline::CopyPipeline(platform::CopySession& session, PipelineSteps& steps, const std::vector<std::size_t>& after,
                           std::size_t count)
    : session_(session), steps_(steps), after_(after), count_(count), slots_(count), stage_(count, Stage::Waiting)
{
    if (count == 0) return;
    window_ = std::min(session.maxInFlight(), kMaxFilesInFlight);
    const std::size_t threads = std::min<std::size_t>({platform::processorsAvailable(), kMaxThreads, window_, count});
    const bool wholeCommits = session.flushesCommitEverything();
    if (threads < 2) flushBatch_ = std::clamp<std::size_t>(window_ / 2, 1, kOneProcessorFlushBatch);
    else if (wholeCommits) flushBatch_ = std::clamp<std::size_t>(window_ / 4, 1, kWholeCommitFlushBatch);
    else flushBatch_ = std::clamp<std::size_t>(window_ / 8, 1, kFlushBatch);
    workers_.emplace_back([this](std::stop_token stop) { flushAll(stop); });
    if (threads < 2) return;
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    preparers_ = threads;
}

CopyPipeline::~CopyPipeline()
{
    for (std::jthread& worker : workers_) worker.request_stop();
    workers_.clear();  // joins; the copies not put in place are dropped with the slots
}

platform::PreparedCopy CopyPipeline::take(std::size_t i)
{
    // Those found flushed behind an earlier one are taken without the lock.
    if (!ready_.empty()) {
        platform::PreparedCopy copy = std::move(ready_.front());
        ready_.pop_front();
        takenBytes_ += copy.bytes();
        return copy;
    }
    std::unique_lock lock(mutex_);
    tellCommitted();
    bytes_ -= std::exchange(takenBytes_, 0);
    waitingFor_ = i;
    waiting_ = true;
    if (flushDue()) flushable_.notify_one();
    for (;;) {
        if (stage_[i] == Stage::Flushed || (stage_[i] == Stage::Prepared && !slots_[i].ok())) break;
        if (preparers_ == 0 && mayClaim()) {
            prepareNext(lock);
            continue;
        }
        prepared_.wait(lock);
    }
    waiting_ = false;
    if (!slots_[i].ok()) {
        const bool room = platform::outOfRoom(slots_[i].error());
        if (room) dropAfter(i, lock);
        bytes_ -= slots_[i].bytes();
        lock.unlock();
        platform::PreparedCopy copy = prepareAlone(i, false);
        lock.lock();
        if (room) {
            paused_ = false;
            claimable_.notify_all();
        }
        return copy;
    }
    bytes_ -= slots_[i].bytes();
    platform::PreparedCopy copy = std::move(slots_[i]);
    for (std::size_t j = i + 1;
         j < next_ && ready_.size() < kTakenAtOnce && stage_[j] == Stage::Flushed && slots_[j].ok(); ++j)
        ready_.push_back(std::move(slots_[j]));
    return copy;
}

bool CopyPipeline::commit(std::size_t i, platform::PreparedCopy& copy)
{
    if (!session_.commit(copy)) {
        if (!copy.stale()) return false;
        copy = prepareAlone(i, true);
        if (!session_.commit(copy)) return false;
    }
    steps_.committed(i);
    return true;
}

void CopyPipeline::committed(std::size_t i, platform::PreparedCopy copy)
{
    doneUpTo_ = i + 1;
    if (preparers_ > 0) done_.push_back(std::move(copy));
    else copy = {};  // let go of here
    if (doneUpTo_ - committed_ < kCommitsToldAtOnce) return;
    std::lock_guard lock(mutex_);
    tellCommitted();
}

platform::PreparedCopy CopyPipeline::prepareAlone(std::size_t i, bool again)
{
    platform::PreparedCopy copy = steps_.prepare(i, again);
    platform::PreparedCopy* const one[] = {&copy};
    flush(one, 1);
    return copy;
}

// What goes with the copies prepared so far first (the way back's lines), then the copies.
void CopyPipeline::flush(platform::PreparedCopy* const* copies, std::size_t count)
{
    if (count > 0) steps_.beforeFlush();
    session_.flush(copies, count);
}

// With the lock held: the commits made since the last telling.
void CopyPipeline::tellCommitted()
{
    if (doneUpTo_ == committed_) return;
    committed_ = doneUpTo_;
    if (preparers_ == 0) return;
    for (platform::PreparedCopy& copy : done_) retired_.push_back(std::move(copy));
    done_.clear();
    if (idle_ > 0 && retired_.size() >= std::clamp<std::size_t>(window_ / 4, 1, kRetiredBatch))
        claimable_.notify_one();
    // Woken only once a quarter of the window is free: a wake per file
    // would cost the commits more than the claims gain.
    if (idle_ > 0 && next_ < count_ &&
        committed_ + window_ - next_ >= std::max<std::size_t>(1, window_ / 4))
        claimable_.notify_all();
}

bool CopyPipeline::mayClaim() const
{
    // With every entry claimed a worker still waits: a drop gives entries back.
    if (!retired_.empty()) return true;
    if (next_ >= count_ || (!after_.empty() && after_[next_] > committed_)) return false;
    return !paused_ && next_ + retired_.size() < committed_ + window_ &&
           (bytes_ < kMaxBytesInFlight || next_ == committed_);
}

// Claims the next entry and prepares it with the lock let go of meanwhile.
void CopyPipeline::prepareNext(std::unique_lock<std::mutex>& lock)
{
    const std::size_t i = next_++;
    stage_[i] = Stage::Claimed;
    ++busy_;
    lock.unlock();
    platform::PreparedCopy copy = steps_.prepare(i, false);
    // Where the prepares have processors of their own, the disk may start
    // on each copy at once; on one processor that costs more than it gains.
    if (preparers_ > 0) session_.startWriting(copy);
    lock.lock();
    if (--busy_ == 0 && paused_) prepared_.notify_all(); // a drop waits for this
    bytes_ += copy.bytes();
    slots_[i] = std::move(copy);
    // One that nothing of waits for a flush (a file left as it is, a move) goes to the commits at once.
    const bool flushed = slots_[i].ok() && !slots_[i].needsFlush();
    stage_[i] = flushed ? Stage::Flushed : Stage::Prepared;
    if (!flushed) unflushed_++;
    if ((flushed || !slots_[i].ok()) && i == waitingFor_) prepared_.notify_one();
    if (flushDue()) flushable_.notify_one();
}

void CopyPipeline::work(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool go = claimable_.wait(lock, stop, [&] { return mayClaim(); });
        --idle_;
        if (!go) return;
        if (!retired_.empty()) {
            platform::PreparedCopy done = std::move(retired_.back());
            retired_.pop_back();
            lock.unlock();
            done = {};
            lock.lock();
            continue;
        }
        prepareNext(lock);
    }
}

// A flush costs the same for a few files as for many: it waits for a
// batch, unless the commits wait for one of its copies and no more may be
// claimed, or no copy is being prepared (on one processor the commit thread
// prepares: there, until it may prepare no more).
bool CopyPipeline::flushDue() const
{
    if (unflushed_ == 0 || flushing_) return false;
    const bool commitsWait = waiting_ && stage_[waitingFor_] == Stage::Prepared;
    if (unflushed_ >= flushBatch_ || (commitsWait && !mayClaim())) return true;
    return preparers_ > 0 && busy_ == 0;
}

// One flush at a time for every copy prepared meanwhile: the disk writes
// them together, while the commits go on with those flushed before.
void CopyPipeline::flushAll(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    std::vector<std::size_t> taken;
    std::vector<platform::PreparedCopy*> batch;
    for (;;) {
        if (!flushable_.wait(lock, stop, [&] { return flushDue(); })) return;
        taken.clear();
        batch.clear();
        for (std::size_t j = committed_; j < next_; ++j) {
            if (stage_[j] != Stage::Prepared || !slots_[j].ok()) continue;
            stage_[j] = Stage::Flushing;
            taken.push_back(j);
            batch.push_back(&slots_[j]);
        }
        unflushed_ = 0;
        flushing_ = true;
        lock.unlock();
        flush(batch.data(), batch.size());
        lock.lock();
        flushing_ = false;
        for (const std::size_t j : taken) stage_[j] = Stage::Flushed;
        prepared_.notify_all();
    }
}

// Out of room: the copies after `i` give theirs back, and are prepared
// again once `i` has been.
void CopyPipeline::dropAfter(std::size_t i, std::unique_lock<std::mutex>& lock)
{
    paused_ = true;
    prepared_.wait(lock, [&] { return busy_ == 0 && !flushing_; });
    for (std::size_t j = i + 1; j < next_; ++j) {
        bytes_ -= slots_[j].bytes();
        slots_[j] = {};
        stage_[j] = Stage::Waiting;
    }
    next_ = i + 1;
}

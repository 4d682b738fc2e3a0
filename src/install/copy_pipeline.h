#pragma once
// Copies prepared on a few threads ahead of their commits, which the caller
// makes one by one in its own order: an install's passes and an undo alike.

#include "platform/fs.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// What a pipeline prepares, and what goes with its flushes and commits.
class PipelineSteps {
public:
    virtual ~PipelineSteps() = default;
    // Step `i`'s copy, prepared. `again`: a commit found the one prepared
    // before stale; this one is made without comparing. Thread-safe.
    virtual platform::PreparedCopy prepare(std::size_t i, bool again) = 0;
    // The copies prepared so far are about to be flushed. Thread-safe.
    virtual void beforeFlush() {}
    // Step `i` is in place.
    virtual void committed(std::size_t) {}
};

// Prepares the copies of one pass on a few threads, ahead of the commits,
// which the caller makes one by one in order. A copy reaches the caller only
// once its data is on the disk. On one processor the commit thread prepares
// the copies itself, while a flush of those before goes on.
class CopyPipeline {
public:
    // The first `count` steps. `after[i]`: where not 0, step i reads what
    // step after[i] - 1 writes, and is prepared only once that one is in
    // place; empty: none does.
    CopyPipeline(platform::CopySession& session, PipelineSteps& steps, const std::vector<std::size_t>& after,
                 std::size_t count);
    ~CopyPipeline();
    CopyPipeline(const CopyPipeline&) = delete;
    CopyPipeline& operator=(const CopyPipeline&) = delete;

    // Step `i`, prepared and flushed. A failed prepare is made again alone,
    // so that its failure is its own and of this moment.
    platform::PreparedCopy take(std::size_t i);
    // Puts step `i` in place; one found stale is prepared again and put in
    // place after all.
    bool commit(std::size_t i, platform::PreparedCopy& copy);
    // Step `i` is done with: the window moves on, told to the pool with the
    // next take or a few commits later. What the copy still holds (the file
    // it replaced) is let go of on a worker, beside the commits.
    void committed(std::size_t i, platform::PreparedCopy copy);

    // How many copies may be prepared ahead of the commits.
    std::size_t window() const { return window_; }
    // Whether threads of their own prepare the copies.
    bool preparesApart() const { return preparers_ > 0; }

private:
    // Flushing: in the batch of the flush running, whose thread may set its error.
    enum class Stage { Waiting, Claimed, Prepared, Flushing, Flushed };

    platform::PreparedCopy prepareAlone(std::size_t i, bool again);
    void flush(platform::PreparedCopy* const* copies, std::size_t count);
    void tellCommitted();
    bool mayClaim() const;
    void prepareNext(std::unique_lock<std::mutex>& lock);
    void work(std::stop_token stop);
    bool flushDue() const;
    void flushAll(std::stop_token stop);
    void dropAfter(std::size_t i, std::unique_lock<std::mutex>& lock);

    platform::CopySession& session_;
    PipelineSteps& steps_;
    const std::vector<std::size_t>& after_;
    const std::size_t count_;
    std::size_t window_ = 1;
    std::size_t flushBatch_ = 1;  // copies a flush waits for
    std::size_t preparers_ = 0;  // worker threads; none: the commit thread prepares

    std::mutex mutex_;
    std::condition_variable_any claimable_;  // the workers wait here
    std::condition_variable_any prepared_;   // the commit thread waits here
    std::condition_variable_any flushable_;  // the flushing thread waits here
    std::vector<platform::PreparedCopy> slots_;
    std::vector<Stage> stage_;
    std::size_t next_ = 0;        // the first step no thread has claimed
    std::size_t committed_ = 0;   // the first step not yet done with
    std::size_t busy_ = 0;        // prepares running
    std::uint64_t bytes_ = 0;     // held by prepared copies
    std::size_t idle_ = 0;        // workers waiting for a step
    std::size_t waitingFor_ = 0;  // the step the commit thread waits for
    std::size_t unflushed_ = 0;   // prepared since the last flush began
    bool flushing_ = false;
    bool paused_ = false;
    bool waiting_ = false;                         // the commit thread waits for step waitingFor_
    std::vector<platform::PreparedCopy> retired_;  // committed, still holding what they replaced
    // The commit thread's own: committed, not yet told to the pool.
    std::vector<platform::PreparedCopy> done_;
    std::size_t doneUpTo_ = 0;
    // The commit thread's own: flushed, the next to take, in order; the
    // bytes of those taken since the lock was last held.
    std::deque<platform::PreparedCopy> ready_;
    std::uint64_t takenBytes_ = 0;
    std::vector<std::jthread> workers_;  // last: they stop before the rest goes
};

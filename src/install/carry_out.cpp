// Carrying out an install's plan through the copy engine, one pass at a
// time: each file reported before it is handled, the first stop reported
// with its code.

#include "install/carry_out.h"

#include "install/way_back.h"
#include "platform/fs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unordered_set>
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
// Copies prepared before a flush need not wait for the commits to ask for one.
constexpr std::size_t kFlushBatch = 64;
// On one processor a flush waits for more: on a journalled ext4 each is two
// journal commits, and fewer were faster there and without a journal too
// (RESULTS.md); the commit thread has copies to prepare meanwhile. Half the
// window: 512 took 0.42 s where 256 took 0.46 and 1,024 (the whole window,
// so that nothing is left to prepare during a flush) 0.52, without a journal;
// on a journalled ext4 512 and 256 were alike.
constexpr std::size_t kOneProcessorFlushBatch = 512;

// Prepares the copies of one pass on a few threads, ahead of the commits,
// which the caller makes one by one in list order. A copy reaches the caller
// only once its data is on the disk. On one processor the commit thread
// prepares the copies itself, while a flush of those before goes on.
class CopyPipeline {
  public:
    // The first `count` entries.
    // `compared`: whether entry i may be left alone where it already holds the copy.
    // `after[i]`: where not 0, entry i reads what entry after[i] - 1 writes,
    // and is prepared only once that one is in place; empty: none does.
    // `keep`: where not null, the way back of each copy is kept as it is
    // prepared, and its line journalled before each flush.
    CopyPipeline(platform::CopySession& session, const std::vector<CopyPaths>& entries,
                 const std::vector<char>& compared, const std::vector<std::size_t>& after, std::size_t count,
                 bool failIfExists, InstallKeeping* keep)
        : session_(session), entries_(entries), compared_(compared), after_(after), count_(count),
          failIfExists_(failIfExists), keep_(keep),
          slots_(count),
          stage_(count, Stage::Waiting), steps_(keep ? count : 0)
    {
        if (count == 0) return;
        window_ = std::min(session.maxInFlight(), kMaxFilesInFlight);
        const std::size_t threads =
            std::min<std::size_t>({platform::processorsAvailable(), kMaxThreads, window_, count});
        workers_.emplace_back([this](std::stop_token stop) { flushAll(stop); });
        if (threads < 2) return;
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
        preparers_ = threads;
    }

    ~CopyPipeline()
    {
        for (std::jthread& worker : workers_) worker.request_stop();
        workers_.clear(); // joins; the copies not put in place are dropped with the slots
    }

    // Entry `i`, prepared and flushed. A failed prepare is made again alone,
    // so that its failure is its own and of this moment.
    platform::PreparedCopy take(std::size_t i)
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
            platform::PreparedCopy copy = prepareAlone(i, compared_[i] != 0);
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

    // Puts entry `i` in place; one found stale is prepared again and put in
    // place after all.
    bool commit(std::size_t i, platform::PreparedCopy& copy)
    {
        if (!session_.commit(copy)) {
            if (!copy.stale()) return false;
            copy = prepareAlone(i, false);
            if (!session_.commit(copy)) return false;
        }
        if (keep_ && steps_[i] != 0) keep_->done(steps_[i]);
        return true;
    }

    // Entry `i` is done with: the window moves on, told to the pool with the
    // next take or a few commits later. What the copy still holds (the file
    // it replaced) is let go of on a worker, beside the commits.
    void committed(std::size_t i, platform::PreparedCopy copy)
    {
        doneUpTo_ = i + 1;
        if (preparers_ > 0) done_.push_back(std::move(copy));
        else copy = {};  // let go of here
        if (doneUpTo_ - committed_ < kCommitsToldAtOnce) return;
        std::lock_guard lock(mutex_);
        tellCommitted();
    }

    // Entry `i` is the first into a directory just created: the engine is
    // told of the copies to come into it (a window's worth), here, before
    // any is committed (told on a worker, its looks and the commits took the
    // directory's lock in turn: 0.37 s where 0.28 without them, 0.22 told
    // here). Not on one processor, which pays for each look itself and waits
    // for nothing else meanwhile: 0.65 s against 0.60.
    void directoryCreated(std::size_t i)
    {
        if (preparers_ == 0) return;
        std::vector<std::string> entries;
        for (std::size_t j = i; j < count_ && j - i < window_ &&
                                entries_[j].entryDirectory == entries_[i].entryDirectory;
             ++j)
            entries.push_back(entries_[j].entry);
        session_.expectCommits(entries);
    }

  private:
    // Flushing: in the batch of the flush running, whose thread may set its error.
    enum class Stage { Waiting, Claimed, Prepared, Flushing, Flushed };

    platform::PreparedCopy prepareOne(std::size_t i, bool compare)
    {
        platform::PreparedCopy copy = session_.prepare(entries_[i].entry, entries_[i].entry, failIfExists_, compare);
        if (keep_) steps_[i] = keep_->keepCopy(session_, copy, entries_[i].entry);
        return copy;
    }

    platform::PreparedCopy prepareAlone(std::size_t i, bool compare)
    {
        platform::PreparedCopy copy = prepareOne(i, compare);
        platform::PreparedCopy* const one[] = {&copy};
        flush(one, 1);
        return copy;
    }

    // The lines of the steps prepared so far first, then the copies.
    void flush(platform::PreparedCopy* const* copies, std::size_t count)
    {
        if (keep_ && count > 0) keep_->beforeFlush();
        session_.flush(copies, count);
    }

    // With the lock held: the commits made since the last telling.
    void tellCommitted()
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

    bool mayClaim() const
    {
        // With every entry claimed a worker still waits: a drop gives entries back.
        if (!retired_.empty()) return true;
        if (next_ >= count_ || (!after_.empty() && after_[next_] > committed_)) return false;
        return !paused_ && next_ + retired_.size() < committed_ + window_ &&
               (bytes_ < kMaxBytesInFlight || next_ == committed_);
    }

    // Claims the next entry and prepares it with the lock let go of meanwhile.
    void prepareNext(std::unique_lock<std::mutex>& lock)
    {
        const std::size_t i = next_++;
        stage_[i] = Stage::Claimed;
        ++busy_;
        lock.unlock();
        platform::PreparedCopy copy = prepareOne(i, compared_[i] != 0);
        // Where the prepares have processors of their own, the disk may start
        // on each copy at once; on one processor that costs more than it gains.
        if (preparers_ > 0) session_.startWriting(copy);
        lock.lock();
        if (--busy_ == 0 && paused_) prepared_.notify_all(); // a drop waits for this
        bytes_ += copy.bytes();
        slots_[i] = std::move(copy);
        stage_[i] = Stage::Prepared;
        unflushed_++;
        if (!slots_[i].ok() && i == waitingFor_) prepared_.notify_one();
        if (flushDue()) flushable_.notify_one();
    }

    void work(std::stop_token stop)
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
    // batch, unless the commits wait for one of its copies or no more copies
    // are being prepared. On one processor the commit thread prepares, so it
    // waits for a larger batch, or until that thread may prepare no more.
    bool flushDue() const
    {
        if (unflushed_ == 0 || flushing_) return false;
        const bool commitsWait = waiting_ && stage_[waitingFor_] == Stage::Prepared;
        if (preparers_ == 0) return unflushed_ >= kOneProcessorFlushBatch || (commitsWait && !mayClaim());
        return unflushed_ >= kFlushBatch || busy_ == 0 || commitsWait;
    }

    // One flush at a time for every copy prepared meanwhile: the disk writes
    // them together, while the commits go on with those flushed before.
    void flushAll(std::stop_token stop)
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
    void dropAfter(std::size_t i, std::unique_lock<std::mutex>& lock)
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

    platform::CopySession& session_;
    const std::vector<CopyPaths>& entries_;
    const std::vector<char>& compared_;
    const std::vector<std::size_t>& after_;
    const std::size_t count_;
    const bool failIfExists_;
    InstallKeeping* const keep_;
    std::size_t window_ = 1;
    std::size_t preparers_ = 0; // worker threads; none: the commit thread prepares

    std::mutex mutex_;
    std::condition_variable_any claimable_; // the workers wait here
    std::condition_variable_any prepared_;  // the commit thread waits here
    std::condition_variable_any flushable_; // the flushing thread waits here
    std::vector<platform::PreparedCopy> slots_;
    std::vector<Stage> stage_;
    std::size_t next_ = 0;       // the first entry no thread has claimed
    std::size_t committed_ = 0;  // the first entry not yet done with
    std::size_t busy_ = 0;       // prepares running
    std::uint64_t bytes_ = 0;    // held by prepared copies
    std::size_t idle_ = 0;       // workers waiting for an entry
    std::size_t waitingFor_ = 0; // the entry the commit thread waits for
    std::size_t unflushed_ = 0;  // prepared since the last flush began
    bool flushing_ = false;
    bool paused_ = false;
    bool waiting_ = false; // the commit thread waits for entry waitingFor_
    std::vector<platform::PreparedCopy> retired_; // committed, still holding what they replaced
    // The commit thread's own: committed, not yet told to the pool.
    std::vector<platform::PreparedCopy> done_;
    std::size_t doneUpTo_ = 0;
    // The commit thread's own: flushed, the next to take, in list order; the
    // bytes of those taken since the lock was last held.
    std::deque<platform::PreparedCopy> ready_;
    std::uint64_t takenBytes_ = 0;
    std::vector<std::uint64_t> steps_;  // each entry's step in the way back, 0 for none
    std::vector<std::jthread> workers_;           // last: they stop before the rest goes
};

// For each entry, the one before it in the pass whose destination is its
// source (plus one; 0 for none; nothing at all where no entry has one), told by the directory's identity and the
// name, as the paths may name one directory two ways. A profile that lies in
// its own target reads what the pass wrote there, as its list says.
std::vector<std::size_t> sourcesWrittenBefore(const std::vector<CopyPaths>& entries, std::size_t count)
{
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode; {0, 0} where there is none
    std::map<std::string, Identity, std::less<>> known;
    // Lists go through their directories in order: most entries share the last one.
    std::string_view lastDir;
    Identity last{};
    const auto split = [&](const std::string& path, std::string_view& name) {
        const std::size_t at = path.find_last_of('\\');
        const std::string_view dir = at == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, at);
        name = at == std::string::npos ? std::string_view(path) : std::string_view(path).substr(at + 1);
        if (dir == lastDir) return last;
        auto [found, fresh] = known.try_emplace(std::string(dir));
        platform::FileFacts facts;
        if (fresh && platform::factsAt(found->first + "\\.", facts) && facts.kind == platform::EntryKind::Directory)
            found->second = {facts.device, facts.inode};
        lastDir = found->first;
        return last = found->second;
    };
    // Apart, as almost always: nothing to wait for, and nothing kept per entry.
    std::set<Identity> written;
    std::string_view name;
    for (std::size_t i = 0; i < count; ++i)
        if (const Identity d = split(entries[i].destination, name); d != Identity{}) written.insert(d);
    bool overlap = false;
    for (std::size_t i = 0; i < count && !overlap; ++i) overlap = written.contains(split(entries[i].source, name));
    if (!overlap) return {};
    std::vector<std::size_t> after(count, 0);
    std::map<std::pair<Identity, std::string_view>, std::size_t> writer;
    for (std::size_t i = 0; i < count; ++i) {
        if (const Identity source = split(entries[i].source, name); source != Identity{})
            if (const auto found = writer.find({source, name}); found != writer.end()) after[i] = found->second + 1;
        if (const Identity destination = split(entries[i].destination, name); destination != Identity{})
            writer[{destination, name}] = i;
    }
    return after;
}

}  // namespace

bool runDeletePass(std::string dstDir, const std::vector<std::string>& files, InstallObserver& observer,
                   InstallKeeping* keep)
{
    prepareDirectory(dstDir);
    platform::CopySession session({}, dstDir);
    if (keep) keep->use(session);
    for (const std::string& file : files) {
        observer.status(deletePath(dstDir, file));
        bool climbs = false;
        const std::string entry = cleanEntry(file, climbs);
        // A failure, and an entry that leaves the target, are passed over.
        if (refusedEntryCode(entry, climbs) != 0) continue;
        platform::PreparedDelete del = session.prepareDelete(entry);
        std::uint64_t step = 0;
        if (!del.ok() || (keep && !keep->keepDelete(session, del, entry, step))) continue;
        if (session.commitDelete(del) && keep) keep->done(step);
    }
    return true;
}

bool runCopyPass(std::string srcDir, std::string dstDir, const std::vector<std::string>& files, bool failIfExists,
                 InstallObserver& observer, InstallKeeping* keep)
{
    prepareDirectory(srcDir);
    prepareDirectory(dstDir);
    std::vector<CopyPaths> entries;
    entries.reserve(files.size());
    // The same paths a preview shows: both come from the plan's composition.
    for (const std::string& file : files) entries.push_back(copyPaths(srcDir, dstDir, file));
    // A refused entry stops either pass: nothing after it is prepared.
    std::size_t count = 0;
    std::uint32_t refused = 0;
    for (; count < entries.size(); ++count)
        if ((refused = refusedEntryCode(entries[count].entry, entries[count].climbsAbove)) != 0) break;

    // A file the pass names twice is copied again the second time, as the
    // plan says: whether the first copy is in place by then is up to the pool.
    std::vector<char> compared(count, 1);
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (std::size_t i = 0; i < count; ++i) compared[i] = seen.insert(entries[i].entry).second;

    platform::CopySession session(srcDir, dstDir);
    if (keep) keep->use(session);
    std::optional<CopyPipeline> pipeline;
    const std::vector<std::size_t> after = sourcesWrittenBefore(entries, count);
    pipeline.emplace(session, entries, compared, after, count, failIfExists, keep);
    // The copies still in flight give back their room before the box waits for a person.
    const auto stop = [&](std::uint32_t code) {
        pipeline.reset();
        observer.failed(code);
        return false;
    };
    const std::string* knownDirectory = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const CopyPaths& e = entries[i];
        observer.status(copyStatusText(e));

        // Only the file's own directory is ever created, none above it; a
        // list names many files of one directory in a row.
        if (!e.entryDirectory.empty() && (!knownDirectory || *knownDirectory != e.entryDirectory)) {
            std::uint64_t step = 0;
            bool missing = false;
            if (keep && !session.directoryMissing(e.entryDirectory, missing)) return stop(platform::lastError());
            if (missing) step = keep->keepDirectory(e.entryDirectory);
            bool made = false;
            if (!session.createDirectory(e.entryDirectory, made)) return stop(platform::lastError());
            if (made && step != 0) keep->done(step);
            knownDirectory = &e.entryDirectory;
            pipeline->directoryCreated(i);
        }
        platform::PreparedCopy copy = pipeline->take(i);
        const bool committed = pipeline->commit(i, copy);
        const std::uint32_t code = committed ? 0 : platform::lastError();
        pipeline->committed(i, std::move(copy));
        if (!committed && !(failIfExists && silentInAddPass(platform::copyFailureOf(code)))) return stop(code);
    }
    if (count < entries.size()) {
        observer.status(copyStatusText(entries[count]));
        return stop(refused);
    }
    pipeline.reset();
    // The record that follows names these files: their entries reach the disk first.
    if (!session.flushDirectories()) return stop(platform::lastError());
    return true;
}

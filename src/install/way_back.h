#pragma once
// The way back of each install: what it keeps of the target it changes, in
// the order that makes it safe (a step's line on the disk before the step),
// as one level of the target's history.

#include "app/profiles.h"
#include "install/level_format.h"
#include "install/target_history.h"
#include "platform/fs.h"
#include "platform/keep.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The way back of one install, told of each step by the copy engine.
class InstallKeeping : public platform::KeepObserver {
public:
    // Starts the level; false, with the one line on standard error, where no
    // way back can be kept: the install goes on without.
    bool begin(const std::string& targetDir, const Profile& profile, const std::string& recordFile);
    bool active() const { return active_; }

    // Before and after the record file is written.
    void keepRecord(const std::string& recordFile);
    void recordWritten();
    // Writes the level of the steps done, or none when nothing changed.
    void finish();

    const std::string& storeDirectory() const override { return history_.keptDirectory(); }
    std::vector<std::string> keptNames(const platform::StepToKeep& step) override;
    std::uint64_t starting(const platform::StepToKeep& step) override;
    void done(std::uint64_t step) override;
    void beforeFlush() override;

private:
    void problem(const std::string& text);

    // A step started, with its number, which orders all of them.
    struct Started {
        std::uint64_t number = 0;
        bool keptAnew = false;  // its kept file was made by this install
        std::string kept;       // the kept file's name, "" where none was kept
        std::string line;       // the step as the journal and the level write it
    };
    // The steps started on one thread or a few: gathered apart, so that the
    // pool's threads do not queue for one lock for each file.
    struct Shard {
        std::mutex mutex;
        std::deque<Started> started;
        std::vector<std::pair<std::uint64_t, const std::string*>> unjournalled;  // lines since the last flush
    };
    static constexpr std::size_t kShards = 16;
    Shard& shardOfThisThread();

    TargetHistory history_;
    std::string targetDir_;
    Level level_;
    bool active_ = false;
    std::mutex mutex_;  // the problems
    std::array<Shard, kShards> shards_;
    std::atomic<std::uint64_t> steps_{0};
    std::mutex journalMutex_;
    platform::AppendingFile journal_;
    std::mutex madeMutex_;
    std::vector<std::uint64_t> made_;  // the numbers of the steps made, in the order they were made
    std::string record_;  // its full path, when kept
    Started recordStep_;
    WayBackStep recordWayBack_;  // the record's facts, its result known only at the end
    bool recordKept_ = false;
};

// Whether installs keep a way back: unless VENDIX_WAY_BACK=off.
bool keepingWanted();

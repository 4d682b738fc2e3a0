#pragma once
// The way back of each install: what it keeps of the target it changes, in
// the order that makes it safe (a step's line on the disk before the step),
// as one level of the target's history.

#include "app/profiles.h"
#include "install/level_format.h"
#include "install/target_history.h"
#include "platform/fs.h"
#include "platform/keep.h"
#include "util/text_arena.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One step of an install, as its way back keeps it before the step is made.
struct StepToKeep {
    WayBackStep::Kind kind = WayBackStep::Kind::Create;
    std::string entry;  // beneath the target, as the engine was given it
    platform::FileFacts before;  // Replace, Delete
    platform::FileFacts after;   // Replace, Create: the file the step puts in place
    std::string kept;            // its name in the store; "" when it could not be kept
    bool keptBefore = false;     // a file with the same bytes was there already: the step made no new one
    std::uint32_t keepError = 0;
};

// The way back of one install: before each step the file it replaces or
// deletes is kept, and the step's line reaches the disk before the step does.
class InstallKeeping {
public:
    // Starts the level; false, with the one line on standard error, where no
    // way back can be kept: the install goes on without.
    bool begin(const std::string& targetDir, const Profile& profile, const std::string& recordFile);
    bool active() const { return active_; }

    // From here on `session` keeps what its steps replace or delete in this
    // install's store.
    void use(platform::CopySession& session);
    // The way back of a prepared copy: the file it replaces kept, and the
    // step numbered for done(); 0 where it changes nothing. Thread-safe.
    std::uint64_t keepCopy(platform::CopySession& session, platform::PreparedCopy& copy, const std::string& entry);
    // The way back of a prepared delete: the file kept (or to be moved into
    // the store as the delete goes), and the step's line on the disk with it.
    // False where the delete must not be made: its way back is not safe.
    bool keepDelete(platform::CopySession& session, platform::PreparedDelete& del, const std::string& entry,
                    std::uint64_t& step);
    // The way back of a directory about to be made: its line in the journal
    // first, so that a kill leaves no directory its undo does not know of (a
    // power loss takes the directory to the disk only with a later flush).
    std::uint64_t keepDirectory(const std::string& entry);
    // The step numbered so is made.
    void done(std::uint64_t step);
    // The steps numbered so far are about to reach the disk: their lines are
    // written first, so that one flush takes both. Thread-safe.
    void beforeFlush();

    // Before and after the record file is written.
    void keepRecord(const std::string& recordFile);
    void recordWritten();
    // Writes the level of the steps done, or none when nothing changed.
    void finish();

private:
    void problem(const std::string& text);
    std::uint64_t starting(const StepToKeep& step);
    template <class Prepared>
    void keepOld(platform::CopySession& session, Prepared& prepared, StepToKeep& step);

    // A step started, with its number, which orders all of them: its line
    // (the step as the journal and the level write it) and its kept file's
    // name ("" where none was kept), one after the other in its shard's arena.
    struct Started {
        std::uint64_t number = 0;
        const char* text = nullptr;
        std::uint32_t lineSize = 0;
        std::uint32_t keptSize : 31 = 0;  // a kept name is a hash and a few numbers
        std::uint32_t keptAnew : 1 = 0;   // its kept file was made by this install

        std::string_view line() const { return {text, lineSize}; }
        std::string_view kept() const { return {text + lineSize, keptSize}; }
    };
    static_assert(sizeof(Started) == 24, "a million steps hold a million of these");
    // The steps started on one thread or a few: gathered apart, so that the
    // pool's threads do not queue for one lock for each file.
    struct Shard {
        std::mutex mutex;
        TextArena texts;
        std::deque<Started> started;
        std::vector<std::pair<std::uint64_t, std::string_view>> unjournalled;  // lines since the last flush
    };
    static constexpr std::size_t kShards = 16;
    Shard& shardOfThisThread();

    TargetHistory history_;
    std::string targetDir_;
    Level level_;
    bool active_ = false;
    std::uint32_t storeError_ = 0;  // the store cannot be reached: nothing is kept
    bool storeInDirectories_ = false;
    std::mutex mutex_;  // the problems
    std::array<Shard, kShards> shards_;
    std::atomic<std::uint64_t> steps_{0};
    std::mutex journalMutex_;
    platform::AppendingFile journal_;
    std::mutex madeMutex_;
    std::vector<std::uint64_t> made_;  // the numbers of the steps made, in the order they were made
    std::string record_;  // its full path, when kept
    Started recordStep_;
    std::string recordText_;  // its line and kept name
    WayBackStep recordWayBack_;  // the record's facts, its result known only at the end
    bool recordKept_ = false;
};

// Whether installs keep a way back: unless VENDIX_WAY_BACK=off.
bool keepingWanted();

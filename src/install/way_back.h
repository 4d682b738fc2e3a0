#pragma once
// The way back: what each install keeps of the target it changes, in the
// user's state directory, as one level per install, and the levels an undo
// goes back through.
//
// STATE/targets/DEVICE-INODE/     one per target directory, private
//     target                      "vendix-target 1", the directory's identity and path
//     lock                        held by the install or undo of the target
//     kept/NAME, kept/DIR/NAME    the files kept, each content once (the engine names them)
//     levels/LEVEL                the steps of one finished install ("vendix-level 1")
//     levels/LEVEL.journal        the steps of one running or killed install, as they start

#include "app/profiles.h"
#include "platform/fs.h"
#include "platform/keep.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Most levels a target keeps: beyond them the two oldest become one.
constexpr std::size_t kMaxLevels = 16;

struct WayBackStep {
    enum class Kind { Replace, Create, Delete, Directory, Record };
    Kind kind = Kind::Create;
    std::string path;  // beneath the target; Record: the record file's full path
    std::string kept;  // the kept file's name, "" where none was kept
    platform::FileFacts before, after;
};

struct Level {
    std::uint64_t number = 0;
    std::int64_t time = 0;  // seconds since 1970
    std::string profileName, profileDir, recordFile;
    bool interrupted = false;           // read from the journal of an install that never ended
    std::vector<std::string> problems;  // why something was not kept
    std::vector<WayBackStep> steps;
};

std::string formatLevel(const Level& level, bool journal);
bool parseLevel(const std::string& text, Level& level);

// Each path once: what it was before the first step and after the last
// (the steps of levels merged, or a file a list names twice).
std::vector<WayBackStep> nettedSteps(const std::vector<WayBackStep>& steps);

// A target's history in the state directory, held locked while this lives.
class TargetHistory {
public:
    enum class Opened { Ok, None, Remade, Failed };
    // `create`: for an install, which starts a history where there is none
    // (and replaces one kept for a directory made again). `beforeWaiting`
    // is called once where another run holds the target and this one waits.
    Opened open(const std::string& targetDir, bool create, std::string& problem,
                const std::function<void()>& beforeWaiting = {});

    const std::string& directory() const { return dir_; }
    const std::string& keptDirectory() const { return kept_; }
    std::string levelPath(std::uint64_t number, bool journal) const;
    std::string keptPath(const std::string& name) const;

    // Oldest first; a finished level wins over its journal.
    std::vector<std::uint64_t> levels();
    bool read(std::uint64_t number, Level& level);
    // A level's text: the finished level's, else its journal's.
    bool readText(std::uint64_t number, std::string& text);
    // Durably, as the level file.
    bool write(const Level& level);
    // Only a journal is there, and it holds less than its first line: its
    // install was killed before it kept anything.
    bool cutShortAtItsStart(std::uint64_t number);
    // The level `number` as its text, whole: a header and its steps' lines.
    bool write(std::uint64_t number, const std::string& text);
    // The level's files, and then each kept file no level names.
    bool drop(std::uint64_t number);
    // The two oldest levels as one, while there are more than kMaxLevels.
    void mergeOldest();
    // How many steps of all the levels name each kept file; `complete`
    // false where a level could not be read.
    std::unordered_map<std::string, int> keptNames(bool* complete = nullptr);
    // Removes the kept files no level names: those of a level undone or
    // merged away, and a killed run's leftovers.
    void collectGarbage();

private:
    std::string state_, dir_, kept_, levels_;
    platform::FileLock lock_;
};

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
    std::string keptName(const platform::StepToKeep& step) override;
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

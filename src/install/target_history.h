#pragma once
// A target's history in the user's state directory:
//
// STATE/targets/DEVICE-INODE/     one per target directory, private
//     target                      "vendix-target 1", the directory's identity and path
//     lock                        held by the install or undo of the target
//     kept/NAME, kept/DIR/NAME    the files kept, each content once (the engine names them)
//     levels/LEVEL                the steps of one finished install ("vendix-level 1")
//     levels/LEVEL.journal        the steps of one running or killed install, as they start

#include "install/level_format.h"
#include "platform/fs.h"
#include "platform/keep.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Most levels a target keeps: beyond them the two oldest become one.
constexpr std::size_t kMaxLevels = 16;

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
    // The level `number` as its text, whole: a header and its steps' lines,
    // given piece by piece.
    bool write(std::uint64_t number, const platform::ContentPieces& text);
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

// The whole of a file, read; false with the system's code recorded.
bool readWholeFile(const std::string& path, std::string& text);
// The system's text for `code`, on one line.
std::string systemErrorText(std::uint32_t code);

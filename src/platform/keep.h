#pragma once
// What the way back needs of the system: the facts of a file, the user's
// private state directory, a lock. Paths use the program's backslash
// convention.

#include "platform/look.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What the way back knows of a file: enough to tell it from another one and
// to give it back as it was.
struct FileFacts {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;  // Windows: the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::uint32_t mode = 0;     // permission bits; Windows: the attributes a copy gives
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t born = 0;  // a directory's creation time where the system keeps one, else 0
};

// The file that was seen: the same inode, of the same size and time.
bool sameFile(const FileFacts& a, const FileFacts& b);
// A file given back as `b` was: its kind, size, time and bits.
bool looksLike(const FileFacts& a, const FileFacts& b);

// What a prepared step changes in its destination, as the way back keeps it.
struct StepFacts {
    enum class Change { None, Create, Replace, Delete };
    Change change = Change::None;  // None: the step failed, or leaves the destination as it is
    FileFacts before;  // Replace, Delete: what is there now
    FileFacts after;   // Create, Replace: the file the step puts in place
};

// How a name in the store of kept files stands for the file a step replaces
// or deletes.
enum class InStore {
    Free,   // nothing has the name
    Same,   // a file with its bytes has it (the file itself, linked, only where it will not be written)
    Taken,  // something else has it
};

// This process's number, which makes a name its own.
std::uint64_t processNumber();

// The user's state directory for vendix ($XDG_STATE_HOME/vendix, by default
// ~/.local/state/vendix; %LOCALAPPDATA%\vendix); false with the reason in
// `problem` where there is none.
bool stateDirectory(std::string& path, std::string& problem);

// Creates `path` (and its missing parents) for this user alone, or accepts
// it where it is a directory of this user's, never a link; run as root, only
// in a directory of root's. False with the error code recorded otherwise.
bool makePrivateDirectory(const std::string& path);

// The facts of what is at `path`, a link seen as itself (Other). False only
// when it cannot be asked (a missing file is Missing, true).
bool factsAt(const std::string& path, FileFacts& facts);

// The full form of a path given relative to the working directory.
std::string absolutePath(const std::string& path);

bool removeDirectory(const std::string& path);
// Removes a directory and everything beneath it, never following a link.
bool removeTree(const std::string& path);

// Held by one process at a time: an install or an undo of one target.
class FileLock {
public:
    FileLock();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Waits for the lock on `path`, creating the file; without `wait`, false
    // at once where another process holds it (busy() then says so).
    bool lock(const std::string& path, bool wait = true);
    bool busy() const { return busy_; }

private:
    std::intptr_t handle_ = -1;
    bool busy_ = false;
};

}  // namespace platform

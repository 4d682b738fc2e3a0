#pragma once
// A file being written beside its destination before it takes its place.

#include "platform/posix/descriptors.h"

#include <cerrno>
#include <memory>
#include <string>

#include <sys/types.h>

namespace platform::posix {

// A directory the copies go into, open once for all of them.
struct Directory {
    Fd fd;
    dev_t device = 0;
    // A default ACL, which chooses a new file's bits in place of the umask.
    bool defaultAcl = false;
    // Whether it may be opened for reading, as its flush needs.
    bool readable = true;
    // Made by this install: nothing of a killed run's is in it.
    bool fresh = false;
};
using DirectoryRef = std::shared_ptr<Directory>;

// A directory refuses a new entry although a file in it may still be written.
inline bool newEntriesRefused(int code) { return code == EACCES || code == EPERM; }

// What every copy into `dir` needs to know of it, asked once.
void describe(Directory& dir);

// Removes a killed run's leftover temporary of `name` (its first slot) from
// `dir`, unless a running vendix holds it.
void removeLeftoverOf(int dir, const std::string& name);

// Unnamed where the file system allows (a killed process leaves nothing),
// otherwise under the destination's temporary name, locked before anything
// is written and removed on every way out but a kill. A leftover of a killed
// run under that name (unlocked) is removed when the name is needed again.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // In `dir`, for the destination `name` there. An unnamed file is made
    // with `mode` (no one can reach it before it has a name), a named one for
    // its owner alone. False with errno set.
    bool create(DirectoryRef dir, const std::string& name, mode_t mode = 0600);

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }
    void drop() { discard(); }

    // Locks the unnamed file ahead of the temporary name a replace gives it,
    // off the thread that commits.
    void lockAhead() { locked_ = lock(); }

    // Puts the file at `name` in `target`: over what is there, or only where
    // nothing is (EEXIST otherwise). `occupied`: a file was seen there, so
    // that the name is not tried first. False with errno set.
    bool commit(int target, const char* name, bool replace, bool occupied);

private:
    bool lock();
    // Takes the first free slot of `name` in `dir` with `take`; a slot held
    // by a leftover is freed first.
    template <typename Take>
    bool takeSlot(int dir, const std::string& name, Take take);
    bool linkUnnamed(int target, const char* name);
    void discard();
    void unname();

    DirectoryRef dir_;
    int nameDir_ = -1;  // where name_ is: dir_ or the commit's target
    std::string name_;
    Fd fd_;
    bool locked_ = false;
};

}  // namespace platform::posix

#pragma once
// Reaching what lies beneath a directory. Every entry is reached from the
// directory it belongs to, never as one path string: a path of any length
// works, and run as root, every step is taken one component at a time and a
// symbolic link on the way is followed only out of a directory of root's, or
// to what the owner of the directory it sits in owns (systemd's rule against
// unsafe transitions).

#include "platform/posix/descriptors.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace platform::posix {

// A directory reached by the walk, opened for reading: to flush or to ask
// its attributes. -1 with errno set (EACCES where it may not be listed).
int openForReading(int dir);

// What a privileged install fails with where a step would leave one user's
// files for another's.
constexpr int kUnsafeStep = ENOLINK;

// A directory as given on the command line (taken as the system finds it),
// from which the entries beneath it are reached. Entries are native, without
// "." or ".." components; "" is the directory itself.
class Tree {
public:
    void reset(std::string nativeBase, bool root);
    bool root() const { return root_; }

    // Opens the directory `entry` as a place to reach names from (O_PATH);
    // -1 with errno set. Thread-safe.
    int openDirectory(std::string_view entry) const;
    // The directory itself, open while the tree lives; -1 with errno set.
    int base() const;

private:
    std::string base_;
    bool root_ = false;
    mutable std::mutex mutex_;
    mutable Fd baseFd_;
    mutable int baseError_ = 0;
};

// An entry reached: the directory that holds it (when a link led elsewhere),
// its name there and what it is.
struct Reached {
    Fd dir;  // not valid: the directory the search began in
    std::string name;
    struct stat st {};

    int dirFd(int began) const { return dir.valid() ? dir.get() : began; }
};

// Follows `name` in `dir` through symbolic links to the entry they finally
// name. 0, or the errno: ENOENT for a link that leads nowhere, ENOLINK for a
// step refused as root.
int followLinks(int dir, const std::string& name, bool root, Reached& reached);

// What `name` in `dir` is, seen through links as opening it would see it.
// 0 or the errno.
int reachIn(int dir, const std::string& name, bool root, Reached& reached);

// The errno that reading or writing something that is no regular file fails
// with, as copy_file_range would.
inline int notRegularCode(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// An entry's directory part and name: "a/b/c" is "a/b" and "c", "c" is "" and "c".
std::string_view directoryPart(std::string_view entry);
std::string_view namePart(std::string_view entry);

}  // namespace platform::posix

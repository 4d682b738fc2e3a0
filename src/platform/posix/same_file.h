#pragma once
// Whether a destination already is what a copy of its source would make of
// it, so that the copy may leave it alone: decided once, for the copy engine
// and for a preview alike.

#include <cstdint>

#include <sys/stat.h>

namespace platform::posix {

inline bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a copy gives the file it makes, besides the bytes: the source's
// permission bits under the umask, its modification time, and as its owner
// root's replace keeps the old one; anyone else's file is theirs, with the
// group of a directory that passes its group on (set-group-ID) or else their own.
// Cheap: nothing is read; `destinationDir` (the directory that holds the
// destination) is asked only when not run as root.
bool mayHoldCopyOf(const struct stat& source, const struct stat& destination, int destinationDir, bool root,
                   mode_t umask);

// mayHoldCopyOf, and the same bytes, compared (never judged by size and time
// alone). `source` and `destination` are open for reading and described by
// `sourceSt` and `destinationSt`; nothing moves their file positions.
bool holdsCopyOf(int source, const struct stat& sourceSt, int destination, const struct stat& destinationSt,
                 int destinationDir, bool root, mode_t umask);

// Opens `name` in `dir` to compare it: without waiting (a FIFO that took the
// file's place), and without changing its access time where the process may
// ask so; holdsCopyOf then finds out what it is. -1 with errno set.
int openForComparing(int dir, const char* name);

// Whether the first `size` bytes of two open files are the same.
bool holdTheSameBytes(int a, int b, std::uint64_t size);

}  // namespace platform::posix

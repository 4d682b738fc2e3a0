#pragma once
// What reaches the disk with one call: the rules the copy engine and the
// undo share for flushing what they changed.

namespace platform::posix {

// Whether one syncfs of the file system that `fd` is on writes out its
// directories' new entries too, so that they need no fsync each.
bool syncfsCoversDirectories(int fd);

}  // namespace platform::posix

#pragma once
// What reaches the disk with one call: the rules the copy engine and the
// undo share for flushing what they changed.

namespace platform::posix {

// Whether one syncfs of the file system that `fd` is on writes out its
// directories' new entries too, so that they need no fsync each.
bool syncfsCoversDirectories(int fd);

// Whether each syncfs of the file system that `fd` is on commits all of it,
// however little changed (Btrfs: a transaction each).
bool syncfsCommitsEverything(int fd);

// Whether the directories of the file system that `fd` is on are all items
// of one tree (Btrfs), so that entries spread over many directories touch
// more of it than entries in one.
bool directoriesShareOneTree(int fd);

}  // namespace platform::posix

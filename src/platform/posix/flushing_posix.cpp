#include "platform/posix/flushing.h"

#include <sys/vfs.h>

namespace platform::posix {

// Where a pass filled many directories, a file system whose syncfs writes
// every directory out is flushed once instead: each fsync of a directory is
// a flush of the disk's cache (on a journalled ext4 a journal commit), 101
// of them a third of a 10,000-file install's time.
bool syncfsCoversDirectories(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
        return true;
    default:
        return false;
    }
}

namespace {

bool onBtrfs(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x9123683EUL;
}

}  // namespace

bool syncfsCommitsEverything(int fd) { return onBtrfs(fd); }

bool directoriesShareOneTree(int fd) { return onBtrfs(fd); }

}  // namespace platform::posix

#include "platform/posix/same_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// Read at once from each file: large enough that a large file costs few
// calls, small enough to stay in the processor's cache beside the other.
constexpr std::size_t kCompareChunk = std::size_t{256} << 10;
// Files up to this size are compared in room on the stack.
constexpr std::size_t kStackChunk = std::size_t{16} << 10;

// `size` bytes from `offset`, or fewer at the file's end; false on a read error.
bool readFully(int fd, char* buffer, std::size_t size, off_t offset, std::size_t& got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool sameBytes(int a, int b, std::uint64_t size, char* roomA, char* roomB, std::size_t chunk)
{
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - offset));
        std::size_t gotA = 0, gotB = 0;
        if (!readFully(a, roomA, want, static_cast<off_t>(offset), gotA) ||
            !readFully(b, roomB, want, static_cast<off_t>(offset), gotB))
            return false;
        // A file that shrank since it was looked at is not the same.
        if (gotA != want || gotB != want || std::memcmp(roomA, roomB, want) != 0) return false;
        offset += want;
    }
    return true;
}

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool mayHoldCopyOf(const struct stat& source, const struct stat& destination, const struct stat& destinationDir,
                   bool root, mode_t umask)
{
    if (!S_ISREG(source.st_mode) || !S_ISREG(destination.st_mode)) return false;
    if (source.st_size != destination.st_size || !sameTime(source.st_mtim, destination.st_mtim)) return false;
    if ((destination.st_mode & 07777) != (source.st_mode & 0777 & ~umask)) return false;
    if (root) return true;
    const gid_t group = (destinationDir.st_mode & S_ISGID) ? destinationDir.st_gid : ::getegid();
    return destination.st_uid == ::geteuid() && destination.st_gid == group;
}

bool holdsCopyOf(int source, const struct stat& sourceSt, int destination, const struct stat& destinationSt,
                 const struct stat& destinationDir, bool root, mode_t umask)
{
    if (!mayHoldCopyOf(sourceSt, destinationSt, destinationDir, root, umask)) return false;
    if (sameInode(sourceSt, destinationSt)) return true;
    const auto size = static_cast<std::uint64_t>(sourceSt.st_size);
    if (size <= kStackChunk) {
        char a[kStackChunk], b[kStackChunk];
        return sameBytes(source, destination, size, a, b, kStackChunk);
    }
    // Each thread of the engine's pool keeps its room for the next large file.
    thread_local std::unique_ptr<char[]> room;
    if (!room) room.reset(new char[2 * kCompareChunk]);
    return sameBytes(source, destination, size, room.get(), room.get() + kCompareChunk, kCompareChunk);
}

int openForComparing(int dir, const char* name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, name, kFlags | O_NOATIME);
    // Only the file's owner (or root) may leave its access time as it is.
    if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, kFlags);
    if (fd < 0) return -1;
    struct stat st {};
    const int code = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (code != 0) {
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

}  // namespace platform::posix

#include "platform/posix/same_file.h"

#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// Read at once from each file: large enough that a large file costs few
// calls, small enough to stay in the processor's cache beside the other.
constexpr std::size_t kCompareChunk = std::size_t{256} << 10;
// Files up to this size are compared in room on the stack.
constexpr std::size_t kStackChunk = std::size_t{16} << 10;
// A file of at least two of these is compared on several threads, one
// stretch each, on no more threads than the copies use.
constexpr std::uint64_t kThreadStretch = std::uint64_t{32} << 20;
constexpr std::uint64_t kMaxCompareThreads = 8;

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

// Bytes `from` to `to` of both files; stops early once `differs` is set.
bool sameBytes(int a, int b, std::uint64_t from, std::uint64_t to, char* roomA, char* roomB, std::size_t chunk,
               const std::atomic<bool>* differs = nullptr)
{
    for (std::uint64_t offset = from; offset < to;) {
        if (differs && differs->load(std::memory_order_relaxed)) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, to - offset));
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

// A large file is compared in stretches on several threads at once: reading
// the page cache is bound by one processor's copying (512 MiB over an
// identical file: 0.49 s on one thread, 0.11 s on eight).
bool sameBytesOnThreads(int a, int b, std::uint64_t size)
{
    const std::size_t threads = static_cast<std::size_t>(
        std::min<std::uint64_t>({processorsAvailable(), kMaxCompareThreads, size / kThreadStretch}));
    const std::uint64_t stretch = (size + threads - 1) / threads;
    std::atomic<bool> differs{false};
    const auto compare = [&](std::size_t t) {
        const std::unique_ptr<char[]> room(new char[2 * kCompareChunk]);
        const std::uint64_t from = t * stretch, to = std::min(size, from + stretch);
        if (!sameBytes(a, b, from, to, room.get(), room.get() + kCompareChunk, kCompareChunk, &differs))
            differs = true;
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(compare, t);
        compare(0);
    }
    return !differs;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool mayHoldCopyOf(const struct stat& source, const struct stat& destination, int destinationDir, bool root,
                   mode_t umask)
{
    if (!S_ISREG(source.st_mode) || !S_ISREG(destination.st_mode)) return false;
    if (source.st_size != destination.st_size || !sameTime(source.st_mtim, destination.st_mtim)) return false;
    if ((destination.st_mode & 07777) != (source.st_mode & 0777 & ~umask)) return false;
    if (root) return true;
    struct stat dir {};
    if (::fstat(destinationDir, &dir) != 0) return false;
    const gid_t group = (dir.st_mode & S_ISGID) ? dir.st_gid : ::getegid();
    return destination.st_uid == ::geteuid() && destination.st_gid == group;
}

bool holdsCopyOf(int source, const struct stat& sourceSt, int destination, const struct stat& destinationSt,
                 int destinationDir, bool root, mode_t umask)
{
    if (!mayHoldCopyOf(sourceSt, destinationSt, destinationDir, root, umask)) return false;
    if (sameInode(sourceSt, destinationSt)) return true;
    return holdTheSameBytes(source, destination, static_cast<std::uint64_t>(sourceSt.st_size));
}

bool holdTheSameBytes(int source, int destination, std::uint64_t size)
{
    if (size <= kStackChunk) {
        char a[kStackChunk], b[kStackChunk];
        return sameBytes(source, destination, 0, size, a, b, kStackChunk);
    }
    if (size >= 2 * kThreadStretch && processorsAvailable() > 1) return sameBytesOnThreads(source, destination, size);
    // Each thread of the engine's pool keeps its room for the next large file.
    thread_local std::unique_ptr<char[]> room;
    if (!room) room.reset(new char[2 * kCompareChunk]);
    return sameBytes(source, destination, 0, size, room.get(), room.get() + kCompareChunk, kCompareChunk);
}

int openForComparing(int dir, const char* name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, name, kFlags | O_NOATIME);
    // Only the file's owner (or root) may leave its access time as it is.
    if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, kFlags);
    return fd;
}

}  // namespace platform::posix

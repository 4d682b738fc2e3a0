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
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
// Files from this size are first asked whether they share their blocks:
// below it reading both costs less than asking.
constexpr std::uint64_t kSharedFrom = std::uint64_t{1} << 20;
// Extents asked for at a time, and at most in all: a file in more pieces is read.
constexpr std::size_t kExtentsAtOnce = 64;
constexpr std::size_t kMostExtents = 4096;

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

struct Piece {
    std::uint64_t logical, physical, length;
    bool operator==(const Piece&) const = default;
};

// Where the file's bytes lie on its device, its dirty pages written out
// first; false where any piece is not plainly there to be read as it lies
// (not yet placed, compressed, encrypted, inline, unwritten, of unknown
// place) or was not told as shared, or there are too many.
bool piecesOf(int fd, std::vector<Piece>& pieces)
{
    constexpr std::uint32_t kNotAsItLies = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                           FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                                           FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
                                           FIEMAP_EXTENT_UNWRITTEN;
    std::vector<std::uint64_t> room((sizeof(struct fiemap) + kExtentsAtOnce * sizeof(struct fiemap_extent) + 7) / 8);
    auto* map = reinterpret_cast<struct fiemap*>(room.data());
    // A first piece that is not shared ends it before any dirty page is
    // written out (on ext4 no file shares its blocks).
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0 ||
        (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) == 0)
        return false;
    std::uint32_t flags = FIEMAP_FLAG_SYNC;
    for (std::uint64_t from = 0;;) {
        std::fill(room.begin(), room.end(), 0);
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_flags = flags;
        map->fm_extent_count = kExtentsAtOnce;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
        flags = 0;  // written out once
        if (map->fm_mapped_extents == 0) return true;
        const std::uint64_t asked = from;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            if ((e.fe_flags & kNotAsItLies) != 0 || (e.fe_flags & FIEMAP_EXTENT_SHARED) == 0) return false;
            // Told in pieces that follow on from each other: one piece.
            if (!pieces.empty() && pieces.back().logical + pieces.back().length == e.fe_logical &&
                pieces.back().physical + pieces.back().length == e.fe_physical)
                pieces.back().length += e.fe_length;
            else if (pieces.size() == kMostExtents)
                return false;
            else
                pieces.push_back({e.fe_logical, e.fe_physical, e.fe_length});
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return true;
            from = e.fe_logical + e.fe_length;
        }
        if (from <= asked) return false;  // told nothing further on: never asked again
    }
}

// Two files of one file system whose bytes lie in the same blocks, piece by
// piece, hold the same bytes: a copy that shares the source's blocks (XFS,
// Btrfs) is known for one without reading either.
bool shareTheirBlocks(int a, int b)
{
    struct stat sa {}, sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_dev != sb.st_dev || sa.st_size != sb.st_size)
        return false;
    std::vector<Piece> piecesA, piecesB;
    return piecesOf(a, piecesA) && !piecesA.empty() && piecesOf(b, piecesB) && piecesA == piecesB;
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
    if (size >= kSharedFrom && shareTheirBlocks(source, destination)) return true;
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

#include "platform/posix/copy_bytes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::posix {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Copies [offset, offset + length) to the same place of `out`, or to its end
// when length is unknown (-1), by the kernel where it can for this pair of
// files and by a plain loop where it cannot. A large copy asks the disk to
// start on each piece once it is written, so that the flush before the copy
// is put in place finds most of it there already, and lets go of the pieces
// the disk has taken, so that it works in the memory of a few pieces instead
// of taking the file's size in fresh memory beside the old file's cache.
bool copyRange(int in, int out, off_t offset, off_t length)
{
    off_t inAt = offset, outAt = offset;
    off_t unwritten = offset;  // where the disk has not been asked to start
    off_t kept = offset;       // where the cache still holds what was written
    bool kernel = true;
    static constexpr std::size_t kChunk = 1 << 17;
    static constexpr off_t kWriteBehind = off_t{8} << 20;  // bench/notes.md: one large file
    std::unique_ptr<char[]> buffer;
    while (length != 0) {
        if (outAt - unwritten >= kWriteBehind) {
            (void)::sync_file_range(out, unwritten, outAt - unwritten, SYNC_FILE_RANGE_WRITE);
            // The pieces four and more behind this one: the disk has had three
            // pieces' time for them. The wait reports a failed write, and takes
            // it from what the flush would see here, so it fails the copy.
            if (const off_t behind = unwritten - 3 * kWriteBehind; behind > kept) {
                if (::sync_file_range(out, kept, behind - kept, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                                    SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
                    errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EINTR)
                    return false;
                (void)::posix_fadvise(out, kept, behind - kept, POSIX_FADV_DONTNEED);
                kept = behind;
            }
            unwritten = outAt;
        }
        const std::size_t want = static_cast<std::size_t>(length < 0 ? kWriteBehind : std::min(length, kWriteBehind));
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
            if (n < 0 && errno != EINTR) {
                const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                                         errno == EINVAL || errno == EBADF || errno == ETXTBSY;
                if (!unsupported) return false;
                kernel = false;
                continue;
            }
        } else {
            if (!buffer) buffer = std::make_unique<char[]>(kChunk);
            n = ::pread(in, buffer.get(), std::min(want, kChunk), inAt);
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::pwrite(out, buffer.get() + done, static_cast<std::size_t>(n - done), outAt);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) return false;
                    done += w;
                    outAt += w;
                }
                inAt += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (length > 0) length -= n;
    }
    return true;
}

}  // namespace

// The content of a regular file of `size` bytes into the empty `out`; a hole
// in the source stays a hole. Where the file system shares blocks between
// files (XFS, Btrfs), the copy shares the source's, as `cp` makes it: one
// call, and nothing to write (the source's blocks are on the disk before
// the call returns, and the flush before the copy's name takes what it
// changed). A file that takes as many blocks as its size has none to ask for.
bool copyContent(int in, int out, const struct stat& st, bool* shared)
{
    const off_t size = st.st_size;
    // The last source file system found to share nothing (ext4, tmpfs, or
    // the destination elsewhere): asked no more, which costs its files a call each.
    static std::atomic<dev_t> sharesNothing{0};
    if (size > 0 && sharesNothing.load(std::memory_order_relaxed) != st.st_dev) {
        if (::ioctl(out, FICLONE, in) == 0) {
            if (shared) *shared = true;
            return true;
        }
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == ENOSYS)
            sharesNothing.store(st.st_dev, std::memory_order_relaxed);
        else if (::ftruncate(out, 0) != 0)  // anything it may have shared goes before the copy
            return false;
    }
    if (static_cast<off_t>(st.st_blocks) * 512 >= size) return copyRange(in, out, 0, size == 0 ? -1 : size);
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // a hole up to the end
        const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return copyRange(in, out, at, size - at);  // no answer here: copy all that is left
        if (!copyRange(in, out, data, hole - data)) return false;
        at = hole;
    }
    return ::ftruncate(out, size) == 0;
}

}  // namespace platform::posix

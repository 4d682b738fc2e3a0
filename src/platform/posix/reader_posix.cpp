// Reading a regular file in pieces, holes as runs of zeros.

#include "platform/fs.h"

#include "platform/posix/errors.h"
#include "platform/posix/walk.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

// False with errno set unless `st` describes a regular file.
bool isRegular(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return true;
    errno = notRegularCode(st.st_mode);
    return false;
}

// Opens a regular file for reading without waiting; a path that is anything
// else is not opened at all. What took its place since the look is for the
// caller to find out. -1 with errno set otherwise.
int openLookedAt(const std::string& nativePath, struct stat& st)
{
    if (::stat(nativePath.c_str(), &st) != 0 || !isRegular(st)) return -1;
    return ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

FileReader::~FileReader()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileReader::open(const std::string& path)
{
    struct stat st {};
    const int fd = openLookedAt(toNative(path), st);
    if (fd < 0) return failWithErrno();
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Whether the file opened is still a regular file. Asked only once more than
// one piece is needed: a small config costs no call more than it did before.
bool FileReader::stillRegular()
{
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0 || !isRegular(st)) return failWithErrno();
    checked_ = true;
    return true;
}

bool FileReader::next(char* buffer, std::size_t capacity, Piece& piece)
{
    piece = {};
    if (handle_ < 0 || ended_) return false;
    const int fd = static_cast<int>(handle_);
    if (!checked_ && size_ > capacity && !stillRegular()) return false;
    // A file that fits one piece is read at once: asking would cost a small
    // config more calls than the read.
    if (askForHoles_ && size_ > capacity && offset_ >= dataEnd_) {
        const off_t data = ::lseek(fd, static_cast<off_t>(offset_), SEEK_DATA);
        const off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
        if (data < 0 && errno == ENXIO && offset_ < size_) {
            piece.zeros = size_ - offset_;  // nothing but a hole up to the end
            offset_ = size_;
            return true;
        }
        if (hole < 0) {
            askForHoles_ = false;  // no answer here: read everything
        } else if (static_cast<std::uint64_t>(data) > offset_) {
            piece.zeros = static_cast<std::uint64_t>(data) - offset_;
            offset_ = static_cast<std::uint64_t>(data);
            dataEnd_ = static_cast<std::uint64_t>(hole);
            return true;
        } else {
            dataEnd_ = static_cast<std::uint64_t>(hole);
        }
    }
    if (askForHoles_ && offset_ < dataEnd_) capacity = std::min<std::uint64_t>(capacity, dataEnd_ - offset_);
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, capacity, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failWithErrno();
        if (n == 0) return false;
        offset_ += static_cast<std::uint64_t>(n);
        // A short read that ends at the size the file had is its end: asking
        // again would cost every small config one more call. (A file of no
        // size, as /proc has them, is read until a read gives nothing.)
        ended_ = static_cast<std::size_t>(n) < capacity && offset_ == size_;
        if (!ended_ && !checked_ && !stillRegular()) return false;
        piece.size = static_cast<std::size_t>(n);
        return true;
    }
}

}  // namespace platform

// Writing a whole small file: the package record.

#include "platform/fs.h"

#include "platform/posix/copy_bytes.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"
#include "platform/posix/process.h"
#include "platform/posix/temporary_file.h"

#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

// Writes each piece of `content` in turn; false with errno set on any failure.
bool writePieces(int fd, const ContentPieces& content)
{
    std::string_view piece;
    for (std::size_t n = 0; content(n, piece); ++n)
        if (!writeAll(fd, piece.data(), piece.size())) return false;
    return true;
}

// Writes `content` straight into the file opened with `flags` besides writing
// and creating; false with errno set on any failure.
bool writeThrough(const std::string& nativePath, const ContentPieces& content, int flags)
{
    // A FIFO without a reader fails (ENXIO) instead of waiting for one.
    Fd out{::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, 0666)};
    if (!out.valid()) return false;
    if (!writePieces(out.get(), content)) return false;
    return out.close();
}

bool writeInPlace(const std::string& nativePath, const ContentPieces& content)
{
    return writeThrough(nativePath, content, O_TRUNC);
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content)
{
    return holdsBytes(path, content) || replaceFile(path, wholeContent(content));
}

bool replaceFile(const std::string& path, const ContentPieces& content)
{
    std::string target = toNative(path);
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) && ::stat(resolved, &st) == 0 && S_ISREG(st.st_mode)) {
            target = resolved;
        } else {
            return writeInPlace(target, content) || failWithErrno();
        }
    } else if (exists && !S_ISREG(st.st_mode)) {
        return writeInPlace(target, content) || failWithErrno();
    }

    const std::string directory = parentOf(target);
    auto dir = std::make_shared<Directory>();
    dir->fd.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir->fd.valid()) return failWithErrno();
    const std::string name = baseName(target);
    PendingFile pending;
    if (!pending.create(dir, name)) {
        const int code = errno;
        if (!exists || !newEntriesRefused(code)) return fail(code);
        Fd out{::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (!out.valid() || !writePieces(out.get(), content) || ::fsync(out.get()) != 0)
            return failWithErrno();
        return out.close() || failWithErrno();
    }
    if (exists && ::geteuid() == 0 && ::fchown(pending.fd(), st.st_uid, st.st_gid) != 0) return failWithErrno();
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~processUmask());
    if (::fchmod(pending.fd(), mode) != 0) return failWithErrno();
    if (!writePieces(pending.fd(), content)) return failWithErrno();
    if (::fsync(pending.fd()) != 0) return failWithErrno();
    if (!pending.commit(dir->fd.get(), name.c_str(), true, exists)) return failWithErrno();
    if (::fsync(dir->fd.get()) != 0) return failWithErrno();
    return true;
}

bool appendFile(const std::string& path, const std::string& content)
{
    return writeThrough(toNative(path), wholeContent(content), O_APPEND) || failWithErrno();
}

AppendingFile::~AppendingFile() { close(); }

bool AppendingFile::append(const std::string& path, const std::string& content)
{
    if (handle_ < 0) {
        const int fd = ::open(toNative(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return failWithErrno();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int code = errno;
            ::close(fd);
            return fail(code);
        }
        handle_ = fd;
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    const int fd = static_cast<int>(handle_);
    if (writeAll(fd, content.data(), content.size())) {
        size_ += content.size();
        return true;
    }
    const int code = errno;
    // A reader finds whole lines: what a full disk let through goes again.
    (void)::ftruncate(fd, static_cast<off_t>(size_));
    return fail(code);
}

bool AppendingFile::reserve(std::uint64_t bytes)
{
    if (handle_ < 0 || bytes == 0) return true;
    if (::fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_),
                    static_cast<off_t>(bytes)) == 0) {
        reserved_ = true;
        return true;
    }
    const int code = errno;
    if (code == EOPNOTSUPP || code == ENOSYS) return true;
    return fail(code);
}

void AppendingFile::release()
{
    if (handle_ < 0 || !reserved_) return;
    reserved_ = false;
    // A file cut shorter lets go of the blocks set aside beyond its end; one
    // cut at its own size may keep them (Btrfs), so it grows by a byte first.
    const int fd = static_cast<int>(handle_);
    if (::ftruncate(fd, static_cast<off_t>(size_ + 1)) == 0) (void)::ftruncate(fd, static_cast<off_t>(size_));
}

void AppendingFile::close()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace platform

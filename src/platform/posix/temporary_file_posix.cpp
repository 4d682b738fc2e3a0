#include "platform/posix/temporary_file.h"

#include "platform/posix/same_file.h"
#include "platform/posix/walk.h"
#include "platform/temporary_name.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace platform::posix {
namespace {

bool unnamedFilesRefused(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// Removes the regular file `name` in `dir` unless a running vendix holds it
// locked: it is a killed run's leftover. A temporary is locked before it ever
// has its name, so one being written is never taken for one.
bool removeLeftover(int dir, const char* name)
{
    const int saved = errno;
    const auto keep = [&] {
        errno = saved;
        return false;
    };
    const Fd fd{::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {}, named {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return keep();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return keep();
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(opened, named)) return keep();
    return ::unlinkat(dir, name, 0) == 0 || keep();
}

}  // namespace

void describe(Directory& dir)
{
    struct stat st {};
    if (::fstat(dir.fd.get(), &st) == 0) dir.device = st.st_dev;
    const Fd readable{openForReading(dir.fd.get())};
    dir.readable = readable.valid();
    const ssize_t acl = readable.valid() ? ::fgetxattr(readable.get(), "system.posix_acl_default", nullptr, 0) : -1;
    // Where it cannot be told, the bits are set as if there were one.
    dir.defaultAcl = acl > 0 || (acl < 0 && (!readable.valid() || (errno != ENODATA && errno != ENOTSUP)));
}

void removeLeftoverOf(int dir, const std::string& name) { removeLeftover(dir, temporaryName(name, 0).c_str()); }

template <typename Take>
bool PendingFile::takeSlot(int dir, const std::string& name, Take take)
{
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        std::string temporary = temporaryName(name, slot);
        bool taken = take(temporary);
        if (!taken && errno == EEXIST && removeLeftover(dir, temporary.c_str())) taken = take(temporary);
        if (taken) {
            name_ = std::move(temporary);
            nameDir_ = dir;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::create(DirectoryRef dir, const std::string& name, mode_t mode)
{
    dir_ = std::move(dir);
    const int dirFd = dir_->fd.get();
    fd_.reset(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd_.valid()) return true;
    if (!unnamedFilesRefused(errno)) return false;
    return takeSlot(dirFd, name, [&](const std::string& temporary) {
        fd_.reset(::openat(dirFd, temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.valid()) return false;
        // Locked before anything is written: another run may take it for a
        // leftover only in the instant between the create and the lock.
        struct stat opened {}, named {};
        if (!lock() || ::fstat(fd_.get(), &opened) != 0) {
            const int code = errno;
            ::unlinkat(dirFd, temporary.c_str(), 0);
            fd_.reset();
            errno = code;
            return false;
        }
        if (::fstatat(dirFd, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(opened, named))
            return true;
        fd_.reset();  // taken for a leftover and made anew by another run: the name is theirs
        errno = EEXIST;
        return false;
    });
}

bool PendingFile::lock() { return ::flock(fd_.get(), LOCK_EX) == 0; }

bool PendingFile::commit(int target, const char* name, bool replace, bool occupied)
{
    if (name_.empty()) {
        // Where nothing is, the unnamed file gets its final name at once.
        if (!(replace && occupied)) {
            if (linkUnnamed(target, name)) return true;
            if (!replace || errno != EEXIST) return false;
        }
        // A replace needs a name in the destination's directory to rename.
        if (!locked_ && !(locked_ = lock())) return false;
        if (!takeSlot(target, name, [&](const std::string& temporary) { return linkUnnamed(target, temporary.c_str()); }))
            return false;
    }
    // The name is given up on every way out: `target` is the caller's to close.
    const bool done = replace ? ::renameat(nameDir_, name_.c_str(), target, name) == 0
                              : ::linkat(nameDir_, name_.c_str(), target, name, 0) == 0;
    if (done && replace) name_.clear();
    const int code = errno;
    unname();
    errno = code;
    return done;
}

// By the descriptor itself where the process may (it costs no walk through
// /proc), otherwise through its name in /proc.
bool PendingFile::linkUnnamed(int target, const char* name)
{
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor) {
        if (::linkat(fd_.get(), "", target, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        byDescriptor = false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
    return ::linkat(AT_FDCWD, self, target, name, AT_SYMLINK_FOLLOW) == 0;
}

void PendingFile::discard()
{
    const int saved = errno;
    unname();
    fd_.reset();
    errno = saved;
}

void PendingFile::unname()
{
    if (!name_.empty() && nameDir_ >= 0) ::unlinkat(nameDir_, name_.c_str(), 0);
    name_.clear();
}

}  // namespace platform::posix

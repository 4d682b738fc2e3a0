// POSIX side of the file-system layer. The program writes paths with
// backslashes; they become slashes here and nowhere else.

#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {
namespace {

// Per thread, as the system's own last-error code: the copies prepared on
// other threads never change the code the failing call left for its box.
thread_local std::uint32_t g_lastError = 0;

bool fail(int code)
{
    g_lastError = static_cast<std::uint32_t>(code);
    return false;
}

bool failWithErrno() { return fail(errno); }

std::string toNative(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string parentOf(const std::string& nativePath)
{
    const auto slash = nativePath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return nativePath.substr(0, slash);
}

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close succeeded: a late write error shows here.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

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

// Copies [offset, offset + length) to the same place of `out`, or to its end
// when length is unknown (-1), by the kernel where it can for this pair of
// files and by a plain loop where it cannot. A large copy asks the disk to
// start on each piece once it is written, so that the flush before the copy
// is put in place finds most of it on the disk already: on 512 MiB the copy
// and its flush took 610-690 ms, where one after the other they took 700-1050.
bool copyRange(int in, int out, off_t offset, off_t length)
{
    off_t inAt = offset, outAt = offset;
    off_t unwritten = offset;  // where the disk has not been asked to start
    bool kernel = true;
    static constexpr std::size_t kChunk = 1 << 17;
    static constexpr off_t kWriteBehind = off_t{8} << 20;
    std::unique_ptr<char[]> buffer;
    while (length != 0) {
        if (outAt - unwritten >= kWriteBehind) {
            (void)::sync_file_range(out, unwritten, outAt - unwritten, SYNC_FILE_RANGE_WRITE);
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

// The content of a regular file of `size` bytes; a hole in the source stays
// a hole. A file that takes as many blocks as its size has none to ask for.
bool copyContent(int in, int out, const struct stat& st)
{
    const off_t size = st.st_size;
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

std::string randomSuffix()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(12, 'x');
    for (char& c : suffix) c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return suffix;
}

constexpr char kTemporaryPrefix[] = ".vendix-";
constexpr char kTemporarySuffix[] = ".tmp";

std::string temporaryName() { return kTemporaryPrefix + randomSuffix() + kTemporarySuffix; }

bool isTemporaryName(std::string_view name)
{
    return name.size() > sizeof kTemporaryPrefix + sizeof kTemporarySuffix - 2 && name.starts_with(kTemporaryPrefix) &&
           name.ends_with(kTemporarySuffix);
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process's umask, read once without changing it for other threads.
mode_t processUmask()
{
    static const mode_t mask = [] {
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value);
        }
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

bool unnamedFilesRefused(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// A directory refuses a new entry although a file in it may still be written.
bool newEntriesRefused(int code) { return code == EACCES || code == EPERM; }

// Removes what a killed run left: a vendix temporary file that no running
// vendix holds locked. A lock is taken on a temporary before it ever has a
// name, so one being written is always locked.
void removeLeftovers(int dirFd)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* d = ::readdir(dir)) {
        if (!isTemporaryName(d->d_name) || (d->d_type != DT_REG && d->d_type != DT_UNKNOWN)) continue;
        Fd fd{::openat(dirFd, d->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat opened {}, named {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dirFd, d->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(opened, named))
            ::unlinkat(dirFd, d->d_name, 0);
    }
    ::closedir(dir);
}

// A directory the copies go into, open once for all of them.
struct Directory {
    Fd fd;
    dev_t device = 0;
    // A default ACL, which chooses a new file's bits in place of the umask.
    bool defaultAcl = false;
};
using DirectoryRef = std::shared_ptr<Directory>;

// What every copy into `dir` needs to know of it, asked once.
void describe(Directory& dir)
{
    struct stat st {};
    if (::fstat(dir.fd.get(), &st) == 0) dir.device = st.st_dev;
    const ssize_t acl = ::fgetxattr(dir.fd.get(), "system.posix_acl_default", nullptr, 0);
    // Where it cannot be told, the bits are set as if there were one.
    dir.defaultAcl = acl > 0 || (acl < 0 && errno != ENODATA && errno != ENOTSUP);
}

// A file being written in `dir` before it has its place: unnamed where the
// file system allows (a killed process leaves nothing), otherwise under an
// exclusively created temporary name that is locked before anything is
// written and removed on every way out but a kill.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // An unnamed file is made with `mode` (no one can reach it before it has
    // a name), a named one for its owner alone. False with errno set.
    bool create(DirectoryRef dir, bool forceNamed, mode_t mode = 0600)
    {
        dir_ = std::move(dir);
        const int dirFd = dir_->fd.get();
        if (!forceNamed) {
            fd_.reset(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd_.valid()) return true;
            if (!unnamedFilesRefused(errno)) return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryName();
            fd_.reset(::openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_.valid()) {
                if (errno == EEXIST) continue;
                return false;
            }
            name_ = std::move(name);
            if (lockedUnderName()) return true;
            name_.clear();  // another run took it for a leftover between our create and our lock
        }
        errno = EEXIST;
        return false;
    }

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }
    void drop() { discard(); }

    // Locks the unnamed file ahead of the temporary name a replace gives it,
    // off the thread that commits.
    void lockAhead() { locked_ = ::flock(fd_.get(), LOCK_EX) == 0; }

    // Puts the file at `name` in `target`: over what is there, or only where
    // nothing is (EEXIST otherwise). `occupied`: a file was seen there, so
    // that the name is not tried first. False with errno set.
    bool commit(int target, const char* name, bool replace, bool occupied)
    {
        const int dirFd = dir_->fd.get();
        if (name_.empty()) {
            // Where nothing is, the unnamed file gets its final name at once.
            if (!(replace && occupied)) {
                if (linkUnnamed(target, name)) return finish();
                if (!replace || errno != EEXIST) return false;
            }
            if (!locked_ && ::flock(fd_.get(), LOCK_EX) != 0) return false;
            for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
                std::string temporary = temporaryName();
                if (linkUnnamed(dirFd, temporary.c_str())) name_ = std::move(temporary);
                else if (errno != EEXIST) return false;
            }
            if (name_.empty()) return false;
        }
        if (replace) {
            if (::renameat(dirFd, name_.c_str(), target, name) != 0) return false;
            name_.clear();
            return finish();
        }
        if (::linkat(dirFd, name_.c_str(), target, name, 0) != 0) return false;
        return finish();
    }

private:
    // Whether our name still names our file once the lock is held.
    bool lockedUnderName()
    {
        struct stat opened {}, named {};
        return ::flock(fd_.get(), LOCK_EX) == 0 && ::fstat(fd_.get(), &opened) == 0 &&
               ::fstatat(dir_->fd.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(opened, named);
    }

    // By the descriptor itself where the process may (it costs no walk
    // through /proc), otherwise through its name in /proc.
    bool linkUnnamed(int target, const char* name)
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

    // The data is on the disk already: a late close error loses nothing, so
    // the close is left to whoever lets go of the copy, off the commits.
    bool finish()
    {
        unname();
        return true;
    }

    void discard()
    {
        const int saved = errno;
        unname();
        fd_.reset();
        errno = saved;
    }

    void unname()
    {
        if (!name_.empty() && dir_) ::unlinkat(dir_->fd.get(), name_.c_str(), 0);
        name_.clear();
    }

    DirectoryRef dir_;
    std::string name_;
    Fd fd_;
    bool locked_ = false;
};

std::string baseName(const std::string& nativePath)
{
    const auto slash = nativePath.rfind('/');
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

// Writes `content` straight into the file opened with `flags` besides writing
// and creating; false with errno set on any failure.
bool writeThrough(const std::string& nativePath, const std::string& content, int flags)
{
    // A FIFO without a reader fails (ENXIO) instead of waiting for one.
    Fd out{::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, 0666)};
    if (!out.valid()) return false;
    if (!writeAll(out.get(), content.data(), content.size())) return false;
    return out.close();
}

bool writeInPlace(const std::string& nativePath, const std::string& content)
{
    return writeThrough(nativePath, content, O_TRUNC);
}

// What fails a file that is no regular file, as copy_file_range would.
int notRegularCode(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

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

// What a privileged install fails with where a step would leave one user's
// files for another's, as systemd's path resolution does.
constexpr int kUnsafeStep = ENOLINK;
constexpr int kMaxLinks = 40;  // as the kernel's own limit

int openPath(int from, std::string_view path, bool directory, int& links);

// Opens `name` in `dir`: a directory, or a regular file for reading (anything
// else is not opened). A symbolic link is followed only where the step is
// safe: out of a directory of root's anything, out of another user's only
// what that user owns. -1 with errno set otherwise.
int openStep(int dir, const std::string& name, bool directory, int& links)
{
    struct stat st {};
    if (directory) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
        const int code = errno;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            errno = code;
            return -1;
        }
    } else {
        // Looked at first: a device or a FIFO is never opened.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (!S_ISLNK(st.st_mode)) {
            if (!isRegular(st)) return -1;
            return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        }
    }
    if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return -1;
    target.resize(static_cast<std::size_t>(n));
    struct stat owner {};
    if (::fstat(dir, &owner) != 0) return -1;
    Fd from{target.starts_with('/') ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!from.valid()) return -1;
    Fd reached{openPath(from.get(), target, directory, links)};
    if (!reached.valid()) return -1;
    struct stat found {};
    if (::fstat(reached.get(), &found) != 0) return -1;
    if (owner.st_uid != 0 && found.st_uid != owner.st_uid) {
        errno = kUnsafeStep;
        return -1;
    }
    return reached.release();
}

// Opens `path` from the directory `from` one component at a time. A link's
// ".." goes where the kernel would take it, from the directory reached.
int openPath(int from, std::string_view path, bool directory, int& links)
{
    Fd current;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string name{path.substr(0, slash)};
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty() || name == ".") {
            if (path.empty() && !directory) {
                errno = EISDIR;
                return -1;
            }
            continue;
        }
        const bool last = path.find_first_not_of('/') == std::string_view::npos;
        const int next = openStep(current.valid() ? current.get() : from, name, directory || !last, links);
        if (next < 0) return -1;
        current.reset(next);
    }
    if (!current.valid()) current.reset(::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return -1;
    if (!directory) {
        struct stat st {};
        if (::fstat(current.get(), &st) != 0 || !isRegular(st)) return -1;
    }
    return current.release();
}

// A path beneath a starting directory, as the components that lead there
// from it; ".." is taken back within the path and refused above its start.
bool componentsBeneath(const std::string& start, const std::string& path, std::string& relative)
{
    std::string_view base = start;
    while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
    if (!path.starts_with(base) || (base.empty() && path.starts_with('/'))) return false;
    std::string_view rest = std::string_view{path}.substr(base.size());
    if (!base.empty() && !rest.empty() && !rest.starts_with('/') && !base.ends_with('/')) return false;
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        if (name != "..") {
            parts.push_back(name);
        } else if (parts.empty()) {
            return false;
        } else {
            parts.pop_back();
        }
    }
    relative.clear();
    for (const std::string_view part : parts) {
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    return true;
}

// A starting directory a privileged install reaches every path from.
// The start is opened at the first path asked for: the install may create it.
class Beneath {
public:
    void reset(const std::string& start)
    {
        start_ = start;
        active_ = true;
    }
    bool active() const { return active_; }

    // Opens `path` (native) from the start, or as given where it is the
    // start or above it (the one level the install may create there).
    // -1 with errno set.
    int open(const std::string& path, bool directory)
    {
        std::string relative;
        if (!componentsBeneath(start_, path, relative)) {
            const bool above = path.size() < start_.size() && start_.starts_with(path) &&
                               (start_[path.size()] == '/' || path.ends_with('/'));
            if (above) return openGiven(path, directory);
            errno = kUnsafeStep;
            return -1;
        }
        int start = -1;
        {
            std::lock_guard lock(mutex_);  // prepares on several threads share the start
            if (!fd_.valid())
                fd_.reset(::open(start_.empty() ? "." : start_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd_.valid()) return -1;
            start = fd_.get();
        }
        int links = 0;
        return openPath(start, relative, directory, links);
    }

private:
    static int openGiven(const std::string& path, bool directory)
    {
        if (directory) return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        errno = kUnsafeStep;
        return -1;
    }

    std::string start_;
    bool active_ = false;
    std::mutex mutex_;
    Fd fd_;
};

bool matchesPattern(const std::string& pattern, const char* name)
{
    if (pattern == "*.*" || pattern == "*") return true;
    return ::fnmatch(pattern.c_str(), name, FNM_PERIOD) == 0;
}

}  // namespace

struct DirectorySearch::State {
    DIR* dir = nullptr;
    std::string directory;
    std::string pattern;
};

DirectorySearch::DirectorySearch() = default;

DirectorySearch::~DirectorySearch() { close(); }

void DirectorySearch::close()
{
    if (state_ && state_->dir) ::closedir(state_->dir);
    state_.reset();
}

bool DirectorySearch::findFirst(const std::string& searchText, FindEntry& entry)
{
    close();
    const std::string native = toNative(searchText);
    const auto slash = native.rfind('/');
    auto state = std::make_unique<State>();
    state->directory = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
    state->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    state->dir = ::opendir(state->directory.c_str());
    if (!state->dir) return failWithErrno();
    state_ = std::move(state);
    if (findNext(entry)) return true;
    close();
    return false;
}

bool DirectorySearch::findNext(FindEntry& entry)
{
    if (!state_) return fail(EBADF);
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(state_->dir);
        if (!d) return fail(errno ? errno : ENOENT);
        if (!matchesPattern(state_->pattern, d->d_name)) continue;
        entry.name = d->d_name;
        entry.isLink = d->d_type == DT_LNK;
        entry.isDirectory = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st {};
            const int dirFd = ::dirfd(state_->dir);
            if (::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.isLink = S_ISLNK(st.st_mode);
                entry.isDirectory = S_ISDIR(st.st_mode);
                if (entry.isLink && ::fstatat(dirFd, d->d_name, &st, 0) == 0) entry.isDirectory = S_ISDIR(st.st_mode);
            }
        }
        return true;
    }
}

bool attributesExist(const std::string& path)
{
    struct stat st {};
    if (::lstat(toNative(path).c_str(), &st) == 0) return true;
    return failWithErrno();
}

bool createDirectory(const std::string& path)
{
    if (::mkdir(toNative(path).c_str(), 0777) == 0) return true;
    return failWithErrno();
}

struct PreparedCopy::State {
    int error = 0;
    std::uint64_t bytes = 0;
    bool failIfExists = false;
    dev_t device = 0;
    std::string directory;  // where the destination goes
    std::string name;
    bool occupied = false;          // a regular file was at the destination
    PendingFile file;
    // Where the directory refuses new entries: the destination written in place at commit.
    Fd source;
    Fd inPlace;
    // The file being replaced, held so that its blocks are freed when the copy
    // is dropped rather than in the rename: freeing them is slow (discard).
    Fd replaced;
    mode_t mode = 0;
    struct timespec times[2] = {};
};

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;
bool PreparedCopy::ok() const { return state && state->error == 0; }
std::uint32_t PreparedCopy::error() const { return state ? static_cast<std::uint32_t>(state->error) : EINVAL; }
std::uint64_t PreparedCopy::bytes() const { return state ? state->bytes : 0; }

namespace {

// Directories kept open beyond those that prepared copies hold.
constexpr std::size_t kCachedDirectories = 8;
// Descriptors left for everything else the process does meanwhile.
constexpr long kSpareDescriptors = 16;
// A copy being prepared holds its source, its new file, its directory and the file it replaces.
constexpr long kDescriptorsPerCopy = 4;
constexpr rlim_t kWantedDescriptors = 8192;
// Directories flushed at once, each on a thread of its own, at the end of a pass.
constexpr std::size_t kDirectoriesFlushedAtOnce = 8;

// Makes room in the descriptor table for `count` open files at once. Once the
// process has threads, each growth of the table (it doubles) waits for every
// processor to pass through the scheduler, which measured 12-16 ms here, on
// whichever thread opens the file: the copies stalled for it several times a
// pass. Grown once to its size while one thread runs, it costs nothing.
void reserveDescriptors(long count)
{
    const Fd any{::open("/", O_PATH | O_CLOEXEC)};
    if (!any.valid()) return;
    const int top = ::fcntl(any.get(), F_DUPFD_CLOEXEC, static_cast<int>(std::max(1L, count) - 1));
    if (top >= 0) ::close(top);
}

long openDescriptors()
{
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* d = ::readdir(dir))
            if (d->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// Where the copies put their data on disk in one call per file system.
// Once per batch, by one thread: measured on ext4, one syncfs for a batch of
// 10,000 small files costs a fifth of what an fdatasync of each one costs,
// however many threads share those out.
bool flushFileSystem(int fd) { return ::syncfs(fd) == 0; }

bool writeInPlaceFrom(PreparedCopy::State& s)
{
    const int out = s.inPlace.get();
    struct stat st {};
    if (::fstat(s.source.get(), &st) != 0 || ::ftruncate(out, 0) != 0 || !copyContent(s.source.get(), out, st))
        return false;
    // A file someone else owns keeps its bits: only the owner may change them.
    (void)::fchmod(out, s.mode);
    (void)::futimens(out, s.times);
    return ::fdatasync(out) == 0;
}

// Keeps `dir` open for `path` beside those a prepared copy still holds; once
// there are many, one that no copy holds goes (lists go through their
// directories in order, so the first is the likeliest done with). The one
// already there wins a race.
DirectoryRef cacheDirectory(std::map<std::string, DirectoryRef>& cache, const std::string& path, DirectoryRef dir)
{
    if (cache.size() >= kCachedDirectories) {
        const auto unused =
            std::find_if(cache.begin(), cache.end(), [](const auto& d) { return d.second.use_count() == 1; });
        if (unused != cache.end()) cache.erase(unused);
    }
    return cache.emplace(path, std::move(dir)).first->second;
}

}  // namespace

struct CopySession::State {
    std::mutex mutex;
    std::map<std::string, DirectoryRef> directories;
    std::mutex sourceMutex;  // apart: the commits need the other one meanwhile
    std::map<std::string, DirectoryRef> sourceDirectories;
    std::mutex sourceOpening;
    std::set<std::string> unflushed;  // directories that received an entry
    std::set<std::string> made;       // new, so nothing is left over in them
    bool root = ::geteuid() == 0;
    mode_t umask = processUmask();
    // As root, every path is reached from these, never handed whole to the system.
    Beneath sources;
    Beneath destinations;
    std::string deletedFrom;  // the directory of the last file deleted, kept open
    Fd deletedFromFd;

    bool beneath(const Beneath& start) const { return root && start.active(); }

    // A destination directory, as root one step at a time; -1 with errno set.
    int openDestination(const std::string& path)
    {
        return beneath(destinations) ? destinations.open(path, true)
                                     : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // The directory open for `path`, opened now when it is not; null with errno set.
    DirectoryRef directory(const std::string& path)
    {
        bool fresh = false;
        {
            std::lock_guard lock(mutex);
            const auto found = directories.find(path);
            if (found != directories.end()) return found->second;
            fresh = made.contains(path);
        }
        auto dir = std::make_shared<Directory>();
        dir->fd.reset(openDestination(path));
        if (!dir->fd.valid()) return nullptr;
        describe(*dir);
        if (!fresh) removeLeftovers(dir->fd.get());
        std::lock_guard lock(mutex);
        return cacheDirectory(directories, path, std::move(dir));
    }

    // The source opened for reading, a regular file only; -1 with errno set.
    // As root `st` is left for the caller, who asks the descriptor.
    int openSource(const std::string& path, struct stat& st)
    {
        if (!beneath(sources)) return openLookedAt(path, st);
        const std::string parent = parentOf(path);
        const auto cached = [&]() -> DirectoryRef {
            std::lock_guard lock(sourceMutex);
            const auto found = sourceDirectories.find(parent);
            return found != sourceDirectories.end() ? found->second : nullptr;
        };
        DirectoryRef dir = cached();
        if (!dir) {
            // One walk per directory, not one per thread that asks at once.
            std::lock_guard opening(sourceOpening);
            dir = cached();
            if (!dir) {
                auto opened = std::make_shared<Directory>();
                opened->fd.reset(sources.open(parent, true));
                if (!opened->fd.valid()) return -1;
                std::lock_guard lock(sourceMutex);
                dir = cacheDirectory(sourceDirectories, parent, std::move(opened));
            }
        }
        int links = 0;
        return openStep(dir->fd.get(), baseName(path), false, links);
    }

    int prepare(PreparedCopy::State& s, const std::string& from, const std::string& to);
};

CopySession::CopySession() : state_(std::make_unique<State>()) {}

CopySession::CopySession(const std::string& sourceDir, const std::string& destinationDir)
    : state_(std::make_unique<State>())
{
    state_->sources.reset(toNative(sourceDir));
    state_->destinations.reset(toNative(destinationDir));
}

CopySession::~CopySession() = default;

std::size_t CopySession::maxInFlight() const
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    // The soft limit may be raised up to the hard one by anyone.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWantedDescriptors &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors
                                                          : std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const long soft = limit.rlim_cur == RLIM_INFINITY ? static_cast<long>(kWantedDescriptors)
                                                      : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, kWantedDescriptors));
    reserveDescriptors(soft);
    // Two caches of directories, and the two starting points.
    const long free = soft - openDescriptors() - kSpareDescriptors - 2 * static_cast<long>(kCachedDirectories) - 2;
    return static_cast<std::size_t>(std::max(1L, free / kDescriptorsPerCopy));
}

int CopySession::State::prepare(PreparedCopy::State& s, const std::string& from, const std::string& to)
{
    s.directory = parentOf(to);
    s.name = baseName(to);
    DirectoryRef dir = directory(s.directory);
    const int dirError = dir ? 0 : errno;
    struct stat old {};
    bool replacing = false;
    if (dir && ::fstatat(dir->fd.get(), s.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // Known to fail: spare the copy of the content, and the source any look.
        if (s.failIfExists) return EEXIST;
        if (S_ISDIR(old.st_mode)) return EISDIR;
        replacing = S_ISREG(old.st_mode);
        if (replacing) s.replaced.reset(::openat(dir->fd.get(), s.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    Fd in{openSource(from, st)};
    if (!in.valid()) return errno;
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!isRegular(st)) return errno;
    if (!dir) {
        // The one missing directory is made at the commit; the file waits in its parent.
        if (dirError != ENOENT) return dirError;
        dir = directory(parentOf(s.directory));
        if (!dir) return errno;
    }
    s.mode = st.st_mode & 0777 & ~umask;
    s.times[0] = st.st_atim;
    s.times[1] = st.st_mtim;
    s.bytes = static_cast<std::uint64_t>(st.st_size);

    if (!s.file.create(dir, false, s.mode)) {
        const int code = errno;
        if (s.failIfExists || !replacing || !newEntriesRefused(code)) return code;
        // As the system's copy would: the file itself may still be written.
        s.inPlace.reset(::openat(dir->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!s.inPlace.valid()) return code;
        s.source.reset(in.release());
        return 0;
    }
    const int out = s.file.fd();
    s.device = dir->device;
    if (!copyContent(in.get(), out, st)) return errno;
    // The owner before the mode: a change of owner may clear mode bits.
    struct stat made {};
    const bool owned = root && replacing &&
                       (::fstat(out, &made) != 0 || old.st_uid != made.st_uid || old.st_gid != made.st_gid);
    if (owned && ::fchown(out, old.st_uid, old.st_gid) != 0) return errno;
    // An unnamed file was made with its bits, unless a default ACL chose others.
    if ((owned || s.file.named() || dir->defaultAcl) && ::fchmod(out, s.mode) != 0) return errno;
    if (::futimens(out, s.times) != 0) return errno;
    s.occupied = replacing;
    if (replacing && !s.file.named()) s.file.lockAhead();
    return 0;
}

PreparedCopy CopySession::prepare(const std::string& source, const std::string& destination, bool failIfExists)
{
    PreparedCopy copy;
    copy.state = std::make_unique<PreparedCopy::State>();
    copy.state->failIfExists = failIfExists;
    copy.state->error = state_->prepare(*copy.state, toNative(source), toNative(destination));
    if (copy.state->error != 0) copy.state->file.drop();
    return copy;
}

void CopySession::startWriting(PreparedCopy& copy)
{
    const PreparedCopy::State* s = copy.state.get();
    if (s && s->error == 0 && !s->inPlace.valid()) (void)::sync_file_range(s->file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void CopySession::flush(PreparedCopy* const* copies, std::size_t count)
{
    std::vector<std::pair<dev_t, int>> done;  // device, result
    for (std::size_t i = 0; i < count; ++i) {
        PreparedCopy::State* s = copies[i]->state.get();
        if (!s || s->error != 0 || s->inPlace.valid()) continue;
        const auto found =
            std::find_if(done.begin(), done.end(), [&](const auto& d) { return d.first == s->device; });
        int result = found != done.end() ? found->second : 0;
        if (found == done.end()) {
            result = flushFileSystem(s->file.fd()) ? 0 : errno;
            done.emplace_back(s->device, result);
        }
        if (result != 0) {
            s->error = result;
            s->file.drop();
        }
    }
}

bool CopySession::createDirectory(const std::string& path)
{
    const std::string native = toNative(path);
    if (state_->beneath(state_->destinations)) {
        const DirectoryRef parent = state_->directory(parentOf(native));
        if (!parent || ::mkdirat(parent->fd.get(), baseName(native).c_str(), 0777) != 0) return failWithErrno();
    } else if (::mkdir(native.c_str(), 0777) != 0) {
        return failWithErrno();
    }
    state_->unflushed.insert(parentOf(native));
    std::lock_guard lock(state_->mutex);
    state_->made.insert(native);
    return true;
}

bool CopySession::commit(PreparedCopy& copy)
{
    PreparedCopy::State* s = copy.state.get();
    if (!s) return fail(EINVAL);
    if (s->error != 0) return fail(s->error);
    if (s->inPlace.valid()) {
        const bool written = writeInPlaceFrom(*s);
        const int code = errno;
        s->inPlace.reset();
        s->source.reset();
        return written || fail(code);
    }
    DirectoryRef target = state_->directory(s->directory);
    if (!target) return failWithErrno();
    if (!s->file.commit(target->fd.get(), s->name.c_str(), !s->failIfExists, s->occupied)) return failWithErrno();
    state_->unflushed.insert(s->directory);
    return true;
}

bool CopySession::flushDirectories()
{
    // Each fsync waits for the disk; several at once share its flushes. A few
    // directories are open at a time, as descriptors may be short.
    const std::vector<std::string> paths(state_->unflushed.begin(), state_->unflushed.end());
    for (std::size_t from = 0; from < paths.size(); from += kDirectoriesFlushedAtOnce) {
        std::vector<Fd> dirs;
        for (std::size_t i = from; i < paths.size() && i < from + kDirectoriesFlushedAtOnce; ++i) {
            Fd dir{state_->openDestination(paths[i])};
            if (!dir.valid()) return failWithErrno();
            dirs.push_back(std::move(dir));
        }
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        const auto flushSome = [&] {
            for (std::size_t i; (i = next++) < dirs.size();)
                if (::fsync(dirs[i].get()) != 0) {
                    int none = 0;
                    failed.compare_exchange_strong(none, errno);
                }
        };
        {
            std::vector<std::jthread> helpers;
            const std::size_t threads = std::min(processorsAvailable(), dirs.size());
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(flushSome);
            flushSome();
        }
        if (failed != 0) return fail(failed);
    }
    state_->unflushed.clear();
    return true;
}

bool copyFile(const std::string& source, const std::string& destination, bool failIfExists)
{
    CopySession session;
    PreparedCopy copy = session.prepare(source, destination, failIfExists);
    PreparedCopy* const batch[] = {&copy};
    session.flush(batch, 1);
    return session.commit(copy) && session.flushDirectories();
}

bool CopySession::deleteFile(const std::string& path)
{
    State& s = *state_;
    if (!s.beneath(s.destinations)) return platform::deleteFile(path);
    const std::string native = toNative(path);
    const std::string directory = parentOf(native);
    // A list names many files of one directory in a row: one walk for them all.
    if (!s.deletedFromFd.valid() || directory != s.deletedFrom) {
        s.deletedFrom.clear();
        s.deletedFromFd.reset(s.destinations.open(directory, true));
        if (!s.deletedFromFd.valid()) return failWithErrno();
        s.deletedFrom = directory;
    }
    if (::unlinkat(s.deletedFromFd.get(), baseName(native).c_str(), 0) == 0) return true;
    return failWithErrno();
}

bool deleteFile(const std::string& path)
{
    if (::unlink(toNative(path).c_str()) == 0) return true;
    return failWithErrno();
}

CopyFailure copyFailureOf(std::uint32_t code)
{
    switch (code) {
    case EEXIST: return CopyFailure::DestinationExists;
    case ENOENT:
    case ENOTDIR: return CopyFailure::NotFound;
    case EACCES:
    case EPERM: return CopyFailure::AccessDenied;
    default: return CopyFailure::Other;
    }
}

std::size_t processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

bool outOfRoom(std::uint32_t code)
{
    return code == ENOSPC || code == EDQUOT || code == EMFILE || code == ENFILE || code == ENOMEM;
}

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

bool replaceFile(const std::string& path, const std::string& content)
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
    removeLeftovers(dir->fd.get());
    PendingFile pending;
    if (!pending.create(dir, false)) {
        const int code = errno;
        if (!exists || !newEntriesRefused(code)) return fail(code);
        Fd out{::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (!out.valid() || !writeAll(out.get(), content.data(), content.size()) || ::fsync(out.get()) != 0)
            return failWithErrno();
        return out.close() || failWithErrno();
    }
    if (exists && ::geteuid() == 0 && ::fchown(pending.fd(), st.st_uid, st.st_gid) != 0) return failWithErrno();
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~processUmask());
    if (::fchmod(pending.fd(), mode) != 0) return failWithErrno();
    if (!writeAll(pending.fd(), content.data(), content.size())) return failWithErrno();
    if (::fsync(pending.fd()) != 0) return failWithErrno();
    if (!pending.commit(dir->fd.get(), baseName(target).c_str(), true, exists)) return failWithErrno();
    if (::fsync(dir->fd.get()) != 0) return failWithErrno();
    return true;
}

bool appendFile(const std::string& path, const std::string& content)
{
    return writeThrough(toNative(path), content, O_APPEND) || failWithErrno();
}

namespace {

bool sameFile(const std::string& path, const struct stat& target)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

// The path the program was started under, as the shell found it: a symbolic
// link keeps its own name, as a renamed copy does. Empty when argv[0] does not
// lead to the running executable (a caller may pass any text there).
std::string invokedPath()
{
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0) return {};
    const std::string name = program_invocation_name ? program_invocation_name : "";
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        std::string path = name;
        if (path.front() != '/') {
            char cwd[PATH_MAX];
            if (!::getcwd(cwd, sizeof cwd)) return {};
            path = std::string(cwd) + "/" + path;
        }
        return sameFile(path, self) ? path : std::string();
    }
    const char* searchPath = std::getenv("PATH");
    std::string_view dirs = searchPath ? searchPath : "";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir{dirs.substr(0, colon)};
        if (dir.empty()) dir = ".";
        const std::string path = dir + "/" + name;
        if (sameFile(path, self)) return path;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

std::size_t moduleFileName(char* buffer, std::size_t size)
{
    std::string path = invokedPath();
    if (path.empty()) {
        char resolved[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved);
        if (n <= 0) {
            failWithErrno();
            return 0;
        }
        path.assign(resolved, static_cast<std::size_t>(n));
    }
    const std::size_t length = std::min(path.size(), size);
    std::replace_copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length), buffer, '/', '\\');
    if (length < size) buffer[length] = '\0';
    return length;
}

std::uint32_t lastError() { return g_lastError; }

void setLastError(std::uint32_t code) { g_lastError = code; }

bool errorText(std::uint32_t code, std::string& text)
{
    const char* message = std::strerror(static_cast<int>(code));
    if (!message || !*message) return false;
    text = message;
    return true;
}

}  // namespace platform

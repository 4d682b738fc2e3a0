// POSIX side of the file-system layer. The program writes paths with
// backslashes; they become slashes here and nowhere else.

#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {
namespace {

std::uint32_t g_lastError = 0;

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
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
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

bool copyByReadWrite(int in, int out)
{
    static constexpr std::size_t kChunk = 1 << 17;
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kChunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!writeAll(out, buffer.get(), static_cast<std::size_t>(n))) return false;
    }
}

// The kernel copies (or clones) without the data passing through us; where it
// cannot for this pair of files, a plain loop does the work.
bool copyContent(int in, int out)
{
    bool copiedAny = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                                 errno == EINVAL || errno == EBADF || errno == ETXTBSY;
        if (copiedAny || !unsupported) return false;
        return copyByReadWrite(in, out);
    }
}

// Allocates the blocks before the content arrives. On ext4 a file whose blocks
// are still unallocated is flushed synchronously when renamed over another
// (auto_da_alloc), which made a replacing copy several times slower than the
// copy itself. Only a hint: the size stays as it is, and a failure here
// (no support, no space) is left for the copy to meet or not.
void reserveSpace(int fd, off_t size)
{
    if (size > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
}

std::string randomSuffix()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(12, 'x');
    for (char& c : suffix) c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return suffix;
}

std::string temporaryNameIn(const std::string& directory)
{
    return directory + "/.vendix-" + randomSuffix() + ".tmp";
}

// A file being written beside its final place. With O_TMPFILE it has no name
// until it is complete, so a killed process leaves nothing behind; otherwise it
// has an exclusively created name that is removed on failure.
class PendingFile {
public:
    explicit PendingFile(std::string directory) : directory_(std::move(directory)) {}
    ~PendingFile()
    {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool create(mode_t mode)
    {
        fd_.reset(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.valid()) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryNameIn(directory_);
            fd_.reset(::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd_.valid()) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int fd() const { return fd_.get(); }

    // Puts the finished file at `target`: over what is there, or only where
    // nothing is (EEXIST otherwise).
    bool commit(const std::string& target, bool replace)
    {
        if (name_.empty()) {
            if (!replace) return linkUnnamed(target) && fd_.close();
            for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
                std::string name = temporaryNameIn(directory_);
                if (linkUnnamed(name)) name_ = std::move(name);
                else if (errno != EEXIST) return false;
            }
            if (name_.empty()) return false;
        }
        if (!fd_.close()) return false;
        if (replace) {
            if (::rename(name_.c_str(), target.c_str()) != 0) return false;
        } else {
            if (::link(name_.c_str(), target.c_str()) != 0) return false;
        }
        if (!replace) ::unlink(name_.c_str());
        name_.clear();
        return true;
    }

private:
    bool linkUnnamed(const std::string& name)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != ENOENT) return false;
        return ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    }

    std::string directory_;
    std::string name_;
    Fd fd_;
};

// Writes `content` straight into the file opened with `flags` besides writing
// and creating; false with errno set on any failure.
bool writeThrough(const std::string& nativePath, const std::string& content, int flags)
{
    Fd out{::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666)};
    if (!out.valid()) return false;
    if (!writeAll(out.get(), content.data(), content.size())) return false;
    return out.close();
}

bool writeInPlace(const std::string& nativePath, const std::string& content)
{
    return writeThrough(nativePath, content, O_TRUNC);
}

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

bool copyFile(const std::string& source, const std::string& destination, bool failIfExists)
{
    const std::string from = toNative(source);
    const std::string to = toNative(destination);
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in.valid()) return failWithErrno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failWithErrno();
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // Known to fail: spare the copy of the content.
    struct stat existing {};
    if (failIfExists && ::lstat(to.c_str(), &existing) == 0) return fail(EEXIST);

    PendingFile pending{parentOf(to)};
    if (!pending.create(0600)) return failWithErrno();
    reserveSpace(pending.fd(), st.st_size);
    if (!copyContent(in.get(), pending.fd())) return failWithErrno();
    if (::fchmod(pending.fd(), st.st_mode & 07777) != 0) return failWithErrno();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(pending.fd(), times) != 0) return failWithErrno();
    if (!pending.commit(to, !failIfExists)) return failWithErrno();
    return true;
}

bool deleteFile(const std::string& path)
{
    if (::unlink(toNative(path).c_str()) == 0) return true;
    return failWithErrno();
}

bool readFile(const std::string& path, std::string& content)
{
    content.clear();
    Fd in{::open(toNative(path).c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in.valid()) return failWithErrno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failWithErrno();
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) content.resize(filled + 4096);
        const ssize_t n = ::read(in.get(), content.data() + filled, content.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            content.resize(filled);
            return fail(code);
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return true;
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

    PendingFile pending{parentOf(target)};
    if (!pending.create(exists ? (st.st_mode & 07777) : 0666)) return failWithErrno();
    if (exists && ::fchmod(pending.fd(), st.st_mode & 07777) != 0) return failWithErrno();
    if (!writeAll(pending.fd(), content.data(), content.size())) return failWithErrno();
    if (::fsync(pending.fd()) != 0) return failWithErrno();
    if (!pending.commit(target, true)) return failWithErrno();
    return true;
}

bool appendFile(const std::string& path, const std::string& content)
{
    return writeThrough(toNative(path), content, O_APPEND) || failWithErrno();
}

std::size_t moduleFileName(char* buffer, std::size_t size)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0) {
        failWithErrno();
        return 0;
    }
    const std::size_t length = std::min(static_cast<std::size_t>(n), size);
    std::replace_copy(path, path + length, buffer, '/', '\\');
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

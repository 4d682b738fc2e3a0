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
    // Known to fail: spare the copy of the content, and the source any look.
    struct stat st {};
    if (failIfExists && ::lstat(to.c_str(), &st) == 0) return fail(EEXIST);
    Fd in{openLookedAt(from, st)};
    if (!in.valid()) return failWithErrno();
    if (::fstat(in.get(), &st) != 0 || !isRegular(st)) return failWithErrno();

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

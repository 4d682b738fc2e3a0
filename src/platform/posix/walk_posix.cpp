#include "platform/posix/walk.h"

#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit
// Only a place to reach names from: a directory that may be searched and
// written but not listed (a drop box) is reached as the kernel reaches it.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int openPath(int from, std::string_view path, bool root, int& links);

// Opens `path` from `from` as the kernel resolves it, in pieces shorter than
// the longest path it takes at once.
int openInPieces(int from, std::string_view path)
{
    Fd current;
    while (!path.empty()) {
        std::size_t cut = path.size();
        if (cut >= PATH_MAX) {
            cut = path.rfind('/', PATH_MAX - 1);
            if (cut == std::string_view::npos || cut == 0) {
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string piece{path.substr(0, cut)};
        const int next = ::openat(current.valid() ? current.get() : from, piece.c_str(), kDirectoryFlags);
        if (next < 0) return -1;
        current.reset(next);
        path.remove_prefix(std::min(path.size(), cut + 1));
    }
    if (!current.valid()) current.reset(::openat(from, ".", kDirectoryFlags));
    return current.release();
}

// The owner rule for a link in the directory `linkDir` that leads to `found`.
bool safeStep(int linkDir, const struct stat& found)
{
    struct stat owner {};
    if (::fstat(linkDir, &owner) != 0) return false;
    return owner.st_uid == 0 || found.st_uid == owner.st_uid;
}

// Opens the directory `name` in `dir`, following a link there only where
// the step is safe. -1 with errno set otherwise.
int openStep(int dir, const std::string& name, int& links)
{
    const int fd = ::openat(dir, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
    const int code = errno;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = code;
        return -1;
    }
    if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return -1;
    target.resize(static_cast<std::size_t>(n));
    Fd from{target.starts_with('/') ? ::open("/", kDirectoryFlags) : ::openat(dir, ".", kDirectoryFlags)};
    if (!from.valid()) return -1;
    Fd reached{openPath(from.get(), target, true, links)};
    if (!reached.valid()) return -1;
    struct stat found {};
    if (::fstat(reached.get(), &found) != 0) return -1;
    if (!safeStep(dir, found)) {
        errno = kUnsafeStep;
        return -1;
    }
    return reached.release();
}

// Opens the directory `path` from `from`: as root one component at a time (a
// link's ".." goes where the kernel would take it, from the directory
// reached), otherwise as the kernel resolves it.
int openPath(int from, std::string_view path, bool root, int& links)
{
    if (!root) return openInPieces(from, path);
    Fd current;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string name{path.substr(0, slash)};
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        const int next = openStep(current.valid() ? current.get() : from, name, links);
        if (next < 0) return -1;
        current.reset(next);
    }
    if (!current.valid()) current.reset(::openat(from, ".", kDirectoryFlags));
    return current.release();
}

}  // namespace

void Tree::reset(std::string nativeBase, bool root)
{
    std::lock_guard lock(mutex_);
    base_ = std::move(nativeBase);
    root_ = root;
    baseFd_.reset();
    baseError_ = 0;
}

// Opened once, at the first entry asked for, and as the system finds it.
int Tree::base() const
{
    std::lock_guard lock(mutex_);
    if (baseFd_.valid()) return baseFd_.get();
    if (baseError_ != 0) {
        errno = baseError_;
        return -1;
    }
    const std::string_view path = base_.empty() ? std::string_view(".") : std::string_view(base_);
    if (path.size() < PATH_MAX) {
        baseFd_.reset(::open(std::string(path).c_str(), kDirectoryFlags));
    } else {
        const Fd from{::open(path.starts_with('/') ? "/" : ".", kDirectoryFlags)};
        if (from.valid()) baseFd_.reset(openInPieces(from.get(), path));
    }
    if (!baseFd_.valid()) {
        baseError_ = errno;
        return -1;
    }
    return baseFd_.get();
}

int Tree::openDirectory(std::string_view entry) const
{
    const int from = base();
    if (from < 0) return -1;
    int links = 0;
    return openPath(from, entry, root_, links);
}

int followLinks(int dir, const std::string& name, bool root, Reached& reached)
{
    reached.dir.reset();
    reached.name = name;
    int links = 0;
    // The owners of the directories the links sat in: what the links finally
    // lead to must be theirs, as openStep requires of a directory.
    std::vector<uid_t> owners;
    for (;;) {
        const int in = reached.dirFd(dir);
        if (::fstatat(in, reached.name.c_str(), &reached.st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISLNK(reached.st.st_mode)) break;
        if (++links > kMaxLinks) return ELOOP;
        struct stat owner {};
        if (root && ::fstat(in, &owner) != 0) return errno;
        if (root && owner.st_uid != 0) owners.push_back(owner.st_uid);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(in, reached.name.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        while (target.size() > 1 && target.ends_with('/')) target.pop_back();
        const auto slash = target.rfind('/');
        std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
        const std::string_view parent =
            slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash);
        const Fd start{target.starts_with('/') ? ::open("/", kDirectoryFlags) : ::openat(in, ".", kDirectoryFlags)};
        if (!start.valid()) return errno;
        Fd next{openPath(start.get(), parent, root, links)};
        if (!next.valid()) return errno;
        if (last.empty() || last == "." || last == "..") {
            // A link to a directory named by its way there: the directory itself.
            Fd whole{::openat(next.get(), last.empty() ? "." : last.c_str(), kDirectoryFlags)};
            if (!whole.valid()) return errno;
            next = std::move(whole);
            last = ".";
        }
        reached.dir = std::move(next);
        reached.name = std::move(last);
    }
    for (const uid_t owner : owners)
        if (reached.st.st_uid != owner) return kUnsafeStep;
    return 0;
}

int openForReading(int dir) { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int reachIn(int dir, const std::string& name, bool root, Reached& reached)
{
    if (root) return followLinks(dir, name, true, reached);
    reached.dir.reset();
    reached.name = name;
    return ::fstatat(dir, name.c_str(), &reached.st, 0) == 0 ? 0 : errno;
}

std::string_view directoryPart(std::string_view entry)
{
    const auto slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
}

std::string_view namePart(std::string_view entry)
{
    const auto slash = entry.rfind('/');
    return slash == std::string_view::npos ? entry : entry.substr(slash + 1);
}

}  // namespace platform::posix

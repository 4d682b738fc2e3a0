// The way back on POSIX: kept files linked or copied into the state
// directory, and given back from there.

#include "platform/keep.h"

#include "platform/posix/copy_bytes.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"
#include "platform/posix/flushing.h"
#include "platform/posix/keep_posix.h"
#include "platform/posix/look_posix.h"
#include "platform/posix/same_file.h"
#include "platform/posix/temporary_file.h"
#include "platform/posix/walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace posix {

// The kind comes from the mode alone, so a symlink read without following it, a FIFO or a device
// all become Other. A struct stat carries no birth time here, so born keeps its default until
// factsAt sets it.
FileFacts factsOf(const struct stat& st)
{
    FileFacts facts;
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    // Whole nanoseconds since the epoch: 5 s and 7 ns become 5000000007.
    facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The mask drops the file type and keeps the permissions with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    facts.mode = st.st_mode & 07777;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    return facts;
}

namespace {

// Returns 0 or an errno value. An open descriptor is preferred because it links the very file that
// was opened, even if its name has since been given to another.
int linkInto(int store, const std::string& kept, int dir, const std::string& name, int held)
{
    if (held >= 0) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", held);
        // The /proc entry is itself a symlink, so it must be followed to reach the file behind the
        // descriptor.
        if (::linkat(AT_FDCWD, self, store, kept.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        // ENOENT also comes when the directory in the store is missing. The link by name then
        // fails the same way, and that code is what makes keepInto create the directory.
        if (errno != ENOENT) return errno;  // without /proc, by its name
    }
    return ::linkat(dir, name.c_str(), store, kept.c_str(), 0) == 0 ? 0 : errno;
}

int copyInto(int store, const std::string& kept, int dir, const std::string& name, const struct stat& st)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name meanwhile; the check on
    // the opened file then turns it away.
    const Fd in{::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {};
    if (!in.valid() || ::fstat(in.get(), &opened) != 0) return errno;
    // The name must still lead to the file that st describes, or the bytes of another file would
    // be kept in its place.
    if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) return EAGAIN;
    // O_EXCL makes a taken name fail with EEXIST, so a file kept earlier is not overwritten.
    Fd out{::openat(store, kept.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out.valid()) return errno;
    if (copyContent(in.get(), out.get(), opened) && out.close()) return 0;
    // Saved first, as the unlinkat that clears away the partial copy may change errno.
    const int code = errno;
    ::unlinkat(store, kept.c_str(), 0);
    return code;
}

// A link that may not be linked (another user's, where links are protected) is made again.
int copyLinkInto(int store, const std::string& kept, int dir, const std::string& name, const struct stat& st)
{
    // One byte more than the expected length shows a target that grew: for 10 bytes the buffer
    // holds 11, and a read that fills all 11 is refused as changed.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= target.size()) return EAGAIN;  // changed meanwhile
    target.resize(static_cast<std::size_t>(length));
    return ::symlinkat(target.c_str(), store, kept.c_str()) == 0 ? 0 : errno;
}

// Whether two open regular files hold the same bytes; nothing moves their positions.
bool sameBytes(int a, int b, std::uint64_t size)
{
    constexpr std::size_t kPiece = 64 << 10;
    std::vector<char> pa(kPiece), pb(kPiece);
    for (std::uint64_t at = 0; at < size;) {
        // The last piece is cut to what remains: 100,000 bytes are read as 65,536 and then 34,464.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        const ssize_t ra = ::pread(a, pa.data(), want, static_cast<off_t>(at));
        const ssize_t rb = ::pread(b, pb.data(), want, static_cast<off_t>(at));
        // A read error, an early end or reads of unequal length count as different, so false can
        // also mean that the comparison could not be finished.
        if (ra <= 0 || ra != rb || std::memcmp(pa.data(), pb.data(), static_cast<std::size_t>(ra)) != 0) return false;
        at += static_cast<std::uint64_t>(ra);
    }
    return true;
}


}  // namespace

// Makes only the part before the first slash: "ab/cd" needs "ab", and a name without a slash needs
// nothing. A directory already there counts as success.
int makeStoreDirectoryFor(int store, const std::string& kept)
{
    const std::size_t slash = kept.find('/');
    if (slash == std::string::npos) return 0;
    return ::mkdirat(store, kept.substr(0, slash).c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// The return value says whether the question could be answered, found holds the answer. Check the
// code first, since found is set to Free even when the look at the store fails.
int storeHolds(int store, const std::string& kept, int dir, const std::string& name, int held, const struct stat& st,
               bool mayShare, InStore& found)
{
    struct stat there {};
    if (::fstatat(store, kept.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        found = InStore::Free;
        return errno == ENOENT ? 0 : errno;
    }
    // Taken is the answer unless sameness is shown, so a differing kind or size, or a file that
    // can't be opened, leaves it standing.
    found = InStore::Taken;
    if (!S_ISREG(there.st_mode) || !S_ISREG(st.st_mode) || there.st_size != st.st_size) return 0;
    // Kept already, as the same file (a link) or with the same bytes.
    if (there.st_ino == st.st_ino && there.st_dev == st.st_dev) {
        // A link shares its inode with the old file, so a later write to one changes both. Where
        // the caller can't accept that, the name stays Taken.
        if (mayShare) found = InStore::Same;
        return 0;
    }
    const Fd keptFd{::openat(store, kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // The held descriptor is duplicated so that oldFd can close its own copy. One opened with
    // O_PATH can't be read, so the file is opened by name instead.
    const Fd oldFd{held >= 0 && ::fcntl(held, F_GETFL) >= 0 && (::fcntl(held, F_GETFL) & O_PATH) == 0
                       ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                       : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (keptFd.valid() && oldFd.valid() && sameBytes(keptFd.get(), oldFd.get(), static_cast<std::uint64_t>(st.st_size)))
        found = InStore::Same;
    return 0;
}

static int keepIntoStore(int store, const std::string& kept, int dir, const std::string& name, int held,
                         const struct stat& st, bool mayLink);

int keepInto(int store, const std::string& kept, int dir, const std::string& name, int held, const struct stat& st,
             bool mayLink)
{
    // Its directory in the store made the first time it is needed.
    const int code = keepIntoStore(store, kept, dir, name, held, st, mayLink);
    // ENOENT may also mean that the source is gone. The single retry then returns it again, so
    // this can't loop.
    if (code != ENOENT || makeStoreDirectoryFor(store, kept) != 0) return code;
    return keepIntoStore(store, kept, dir, name, held, st, mayLink);
}

static int keepIntoStore(int store, const std::string& kept, int dir, const std::string& name, int held,
                         const struct stat& st, bool mayLink)
{
    // The answer for a kind that can't be copied, such as a socket, when no link was tried; after
    // a failed link it is that link's error.
    int code = EXDEV;
    // A file with other names too may be written through them: only a copy keeps its bytes.
    if (mayLink && S_ISREG(st.st_mode) && st.st_nlink > 1) mayLink = false;
    // Any failed link falls through to making the entry anew. A taken name still fails there, as
    // each of those ways refuses an existing one.
    if (mayLink && (code = linkInto(store, kept, dir, name, held)) == 0) return 0;
    if (S_ISLNK(st.st_mode)) return copyLinkInto(store, kept, dir, name, st);
    if (S_ISFIFO(st.st_mode)) return ::mkfifoat(store, kept.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
    if (!S_ISREG(st.st_mode)) return code;
    return copyInto(store, kept, dir, name, st);
}

}  // namespace posix

std::uint64_t processNumber() { return static_cast<std::uint64_t>(::getpid()); }

// Tries XDG_STATE_HOME, then HOME, then the user's passwd entry, and takes only absolute paths. It
// creates nothing; path is set on success and problem on failure.
bool stateDirectory(std::string& path, std::string& problem)
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        path = std::string(state) + "/vendix";
        return true;
    }
    const char* home = std::getenv("HOME");
    // Cron and env -i may leave HOME out: the user's own entry says it.
    const passwd* user = home && home[0] == '/' ? nullptr : ::getpwuid(::geteuid());
    if (user) home = user->pw_dir;
    if (!home || home[0] != '/') {
        problem = "no home directory: HOME is not set";
        return false;
    }
    // A user such as nobody has a home that is not there, which no one may make.
    struct stat st {};
    // Only a missing home is refused here; other stat errors are left to whoever uses the path.
    if (::stat(home, &st) != 0 && errno == ENOENT) {
        problem = std::string("no home directory: ") + home + " does not exist";
        return false;
    }
    path = std::string(home) + "/.local/state/vendix";
    return true;
}

// Makes the directory and its missing parents from the top down by calling itself, so each level
// it makes passes the same ownership checks. A directory already there is accepted if it belongs
// to the effective user.
bool makePrivateDirectory(const std::string& path)
{
    const std::string native = toNative(path);
    // Root keeps nothing beneath another user's directory (sudo keeps the user's HOME).
    struct stat parent {};
    const bool root = ::geteuid() == 0;
    // A parent that doesn't exist yet passes this test; the call that makes it then tests the next
    // one up, until an existing directory is reached.
    if (root && ::stat(parentOf(native).c_str(), &parent) == 0 && parent.st_uid != 0) return fail(EPERM);
    bool made = ::mkdir(native.c_str(), 0700) == 0;
    int refused = made ? 0 : errno;
    if (!made && refused == ENOENT) {
        // The state directory's parents, as the desktop makes them.
        const std::string parent = parentOf(native);
        // A path that is its own parent ends the recursion.
        if (parent == native || !makePrivateDirectory(parent)) return false;
        made = ::mkdir(native.c_str(), 0700) == 0;
        refused = made ? 0 : errno;
    }
    // Its name reaches the disk with the install's first flush, which takes
    // the state directory's file system too, before any step is made.
    struct stat st {};
    // Not there: why the mkdir failed is the cause (a denied directory, say).
    if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT && refused != 0 ? fail(refused) : failWithErrno();
    // The lstat didn't follow links, so a symlink under this name is refused even if it leads to a
    // directory.
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if (st.st_uid != ::geteuid()) return fail(EPERM);
    return true;
}

// A path with nothing there is no failure: the result is true and facts keep their defaults. False
// means that the look itself failed.
bool factsAt(const std::string& path, FileFacts& facts)
{
    facts = FileFacts{};
    struct statx sx {};
    if (::statx(AT_FDCWD, toNative(path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return errno == ENOENT || errno == ENOTDIR || failWithErrno();
    struct stat st {};
    st.st_mode = sx.stx_mode;
    // Rebuilt from its two halves so that the number compares equal to an st_dev from stat.
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
    st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    facts = factsOf(st);
    // Not every file system records a birth time; the mask tells whether this one did.
    if (sx.stx_mask & STATX_BTIME)
        facts.born = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return true;
}

// Only puts the working directory in front: "a" in "/w" gives "/w/a", while ".." and symlinks stay
// as they are. If the working directory can't be read, the relative path comes back.
std::string absolutePath(const std::string& path)
{
    const std::string native = toNative(path);
    if (!native.empty() && native[0] == '/') return native;
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return native;
        cwd.resize(cwd.size() * 2);
    }
    return std::string(cwd.data()) + "/" + native;
}

bool removeDirectory(const std::string& path) { return ::rmdir(toNative(path).c_str()) == 0 || failWithErrno(); }

namespace {

bool removeBeneath(int dir)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and dir stays
    // usable for the deletions.
    DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing) return false;
    // All names are gathered first, because deleting during readdir can disturb the listing.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(listing);
    for (const std::string& name : names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        // Unlinking a directory gives EISDIR on Linux and EPERM under POSIX. For a file that
        // really may not be removed, the open as a directory fails next and ends the walk.
        if (errno != EISDIR && errno != EPERM) return false;
        // A symlink is removed by the unlink above as a link; O_NOFOLLOW keeps the walk from
        // entering one put there since.
        const Fd sub{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!sub.valid() || !removeBeneath(sub.get()) || ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    }
    return true;
}

}  // namespace

// Stops at the first failure, leaving what is not yet deleted. The path itself must be a directory
// and not a symlink.
bool removeTree(const std::string& path)
{
    const std::string native = toNative(path);
    const Fd dir{::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!dir.valid()) return failWithErrno();
    if (!removeBeneath(dir.get()) || ::rmdir(native.c_str()) != 0) return failWithErrno();
    // The removal of the name lives in the parent, so flushing that makes it last through a crash.
    // A parent that can't be opened is passed over.
    const Fd parent{::open(parentOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return !parent.valid() || ::fsync(parent.get()) == 0 || failWithErrno();
}

FileLock::FileLock() = default;
FileLock::~FileLock()
{
    // Closing the descriptor releases the flock; the lock file stays on disk.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// With wait false, a lock held elsewhere returns false with busy_ set, which tells it from other
// failures.
bool FileLock::lock(const std::string& path, bool wait)
{
    const std::string native = toNative(path);
    busy_ = false;
    for (;;) {
        Fd fd{::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!fd.valid()) return failWithErrno();
        while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            if (errno == EWOULDBLOCK && !wait) busy_ = true;
            // A signal only interrupts the wait, so flock is tried again.
            if (errno != EINTR) return failWithErrno();
        }
        // The holder may have removed the file while this waited (a target's
        // history forgotten): a lock on it would keep out no one who comes
        // after, so the one under the path now is waited for instead.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0) return failWithErrno();
        const bool there = ::lstat(native.c_str(), &named) == 0;
        if (!there && errno != ENOENT) return failWithErrno();
        // If inode 10 was locked but the path now names 12, or nothing, fd closes at the end of
        // this round and the next opens or creates the current file.
        if (there && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            // Ownership passes to handle_, or fd would close here and drop the lock.
            handle_ = fd.release();
            return true;
        }
    }
}

}  // namespace platform

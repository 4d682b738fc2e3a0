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

FileFacts factsOf(const struct stat& st)
{
    FileFacts facts;
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.mode = st.st_mode & 07777;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    return facts;
}

namespace {

int linkInto(int store, const std::string& kept, int dir, const std::string& name, int held)
{
    if (held >= 0) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", held);
        if (::linkat(AT_FDCWD, self, store, kept.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != ENOENT) return errno;  // without /proc, by its name
    }
    return ::linkat(dir, name.c_str(), store, kept.c_str(), 0) == 0 ? 0 : errno;
}

int copyInto(int store, const std::string& kept, int dir, const std::string& name, const struct stat& st)
{
    const Fd in{::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {};
    if (!in.valid() || ::fstat(in.get(), &opened) != 0) return errno;
    if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) return EAGAIN;
    Fd out{::openat(store, kept.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out.valid()) return errno;
    if (copyContent(in.get(), out.get(), opened) && out.close()) return 0;
    const int code = errno;
    ::unlinkat(store, kept.c_str(), 0);
    return code;
}

// A link that may not be linked (another user's, where links are protected) is made again.
int copyLinkInto(int store, const std::string& kept, int dir, const std::string& name, const struct stat& st)
{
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
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        const ssize_t ra = ::pread(a, pa.data(), want, static_cast<off_t>(at));
        const ssize_t rb = ::pread(b, pb.data(), want, static_cast<off_t>(at));
        if (ra <= 0 || ra != rb || std::memcmp(pa.data(), pb.data(), static_cast<std::size_t>(ra)) != 0) return false;
        at += static_cast<std::uint64_t>(ra);
    }
    return true;
}


}  // namespace

int makeStoreDirectoryFor(int store, const std::string& kept)
{
    const std::size_t slash = kept.find('/');
    if (slash == std::string::npos) return 0;
    return ::mkdirat(store, kept.substr(0, slash).c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

int storeHolds(int store, const std::string& kept, int dir, const std::string& name, int held, const struct stat& st,
               bool mayShare, InStore& found)
{
    struct stat there {};
    if (::fstatat(store, kept.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        found = InStore::Free;
        return errno == ENOENT ? 0 : errno;
    }
    found = InStore::Taken;
    if (!S_ISREG(there.st_mode) || !S_ISREG(st.st_mode) || there.st_size != st.st_size) return 0;
    // Kept already, as the same file (a link) or with the same bytes.
    if (there.st_ino == st.st_ino && there.st_dev == st.st_dev) {
        if (mayShare) found = InStore::Same;
        return 0;
    }
    const Fd keptFd{::openat(store, kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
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
    if (code != ENOENT || makeStoreDirectoryFor(store, kept) != 0) return code;
    return keepIntoStore(store, kept, dir, name, held, st, mayLink);
}

static int keepIntoStore(int store, const std::string& kept, int dir, const std::string& name, int held,
                         const struct stat& st, bool mayLink)
{
    int code = EXDEV;
    // A file with other names too may be written through them: only a copy keeps its bytes.
    if (mayLink && S_ISREG(st.st_mode) && st.st_nlink > 1) mayLink = false;
    if (mayLink && (code = linkInto(store, kept, dir, name, held)) == 0) return 0;
    if (S_ISLNK(st.st_mode)) return copyLinkInto(store, kept, dir, name, st);
    if (S_ISFIFO(st.st_mode)) return ::mkfifoat(store, kept.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
    if (!S_ISREG(st.st_mode)) return code;
    return copyInto(store, kept, dir, name, st);
}

}  // namespace posix

// Kept files are linked in parallel on Linux: one directory's lock for all
// of them was slower than the install on a journalled ext4.
bool storeHasDirectories() { return true; }

std::uint64_t processNumber() { return static_cast<std::uint64_t>(::getpid()); }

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
    if (::stat(home, &st) != 0 && errno == ENOENT) {
        problem = std::string("no home directory: ") + home + " does not exist";
        return false;
    }
    path = std::string(home) + "/.local/state/vendix";
    return true;
}

bool makePrivateDirectory(const std::string& path)
{
    const std::string native = toNative(path);
    // Root keeps nothing beneath another user's directory (sudo keeps the user's HOME).
    struct stat parent {};
    const bool root = ::geteuid() == 0;
    if (root && ::stat(parentOf(native).c_str(), &parent) == 0 && parent.st_uid != 0) return fail(EPERM);
    bool made = ::mkdir(native.c_str(), 0700) == 0;
    int refused = made ? 0 : errno;
    if (!made && refused == ENOENT) {
        // The state directory's parents, as the desktop makes them.
        const std::string parent = parentOf(native);
        if (parent == native || !makePrivateDirectory(parent)) return false;
        made = ::mkdir(native.c_str(), 0700) == 0;
        refused = made ? 0 : errno;
    }
    // Its name reaches the disk with the install's first flush, which takes
    // the state directory's file system too, before any step is made.
    struct stat st {};
    // Not there: why the mkdir failed is the cause (a denied directory, say).
    if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT && refused != 0 ? fail(refused) : failWithErrno();
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if (st.st_uid != ::geteuid()) return fail(EPERM);
    return true;
}

bool factsAt(const std::string& path, FileFacts& facts)
{
    facts = FileFacts{};
    struct statx sx {};
    if (::statx(AT_FDCWD, toNative(path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return errno == ENOENT || errno == ENOTDIR || failWithErrno();
    struct stat st {};
    st.st_mode = sx.stx_mode;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
    st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    facts = factsOf(st);
    if (sx.stx_mask & STATX_BTIME)
        facts.born = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return true;
}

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
    DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing) return false;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(listing);
    for (const std::string& name : names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) return false;
        const Fd sub{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!sub.valid() || !removeBeneath(sub.get()) || ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    }
    return true;
}

}  // namespace

bool removeTree(const std::string& path)
{
    const std::string native = toNative(path);
    const Fd dir{::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!dir.valid()) return failWithErrno();
    if (!removeBeneath(dir.get()) || ::rmdir(native.c_str()) != 0) return failWithErrno();
    const Fd parent{::open(parentOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return !parent.valid() || ::fsync(parent.get()) == 0 || failWithErrno();
}

FileLock::FileLock() = default;
FileLock::~FileLock()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileLock::lock(const std::string& path, bool wait)
{
    const std::string native = toNative(path);
    busy_ = false;
    for (;;) {
        Fd fd{::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!fd.valid()) return failWithErrno();
        while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            if (errno == EWOULDBLOCK && !wait) busy_ = true;
            if (errno != EINTR) return failWithErrno();
        }
        // The holder may have removed the file while this waited (a target's
        // history forgotten): a lock on it would keep out no one who comes
        // after, so the one under the path now is waited for instead.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0) return failWithErrno();
        const bool there = ::lstat(native.c_str(), &named) == 0;
        if (!there && errno != ENOENT) return failWithErrno();
        if (there && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            handle_ = fd.release();
            return true;
        }
    }
}

// Copies an undo writes before it flushes them and puts them in place.
constexpr std::size_t kStagedAtOnce = 1024;
// Open files an undo asks for, and those it leaves for all else.
constexpr long kWantedDescriptors = 8192;
constexpr long kSpareDescriptors = 64;

// Threads that let go of the files an undo replaced: with a discard per freed
// block, 32 took 10,000 small files' discards in a third of the time 8 did.
constexpr std::size_t kReleasingThreads = 32;
// From this many replaced files on, a process of their own lets go of them.
constexpr std::size_t kReleasedApart = 64;

// Lets go of `held` in a process of its own, which outlives this one: the
// undo is done and on the disk, and nobody waits for the blocks to be freed.
// False where no such process could be made. That process closes every other
// descriptor, so that it holds no lock or pipe of this one's, and waits until
// this one has let go of its own references, so that its closes are the last.
bool releaseApart(std::vector<Fd>& held)
{
    std::vector<unsigned> kept;
    kept.reserve(held.size() + 1);
    for (const Fd& fd : held) kept.push_back(static_cast<unsigned>(fd.get()));
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return false;
    kept.push_back(static_cast<unsigned>(gate[0]));
    std::sort(kept.begin(), kept.end());
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(gate[0]);
        ::close(gate[1]);
        return false;
    }
    if (child == 0) {
        // Only calls that are safe after a fork of a process with threads.
        if (::fork() != 0) ::_exit(0);
        unsigned from = 0;
        for (const unsigned fd : kept) {
            if (fd > from) ::close_range(from, fd - 1, 0);
            from = fd + 1;
        }
        ::close_range(from, ~0U, 0);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        for (const unsigned fd : kept) ::close(static_cast<int>(fd));
        ::_exit(0);
    }
    ::close(gate[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    held.clear();
    ::close(gate[1]);
    return true;
}

struct RestoreSession::State {
    Tree target;
    Fd store;
    int storeError = 0;
    bool root = ::geteuid() == 0;
    std::map<std::string, Fd> directories;  // changed, flushed at the end
    // The files that given-back files replaced: freeing their blocks is slow
    // (a discard each, where the file system is mounted so), so they are let
    // go of at the end, not in each rename: beside the renames, the freeing
    // slowed them more than it gained.
    std::vector<Fd> replaced;
    // The descriptors this session may hold at once: the replaced files
    // held, the copies staged (with their directories' holders: two each at
    // most) and the directories open.
    long budget = 1024;
    // Copies written but not yet in place: their bytes reach the disk in one
    // flush of their file system, not one each, before any takes its place.
    struct Staged {
        std::unique_ptr<PendingFile> file;
        int dir = -1;
        std::string name;
    };
    std::vector<Staged> staged;
    std::set<std::tuple<dev_t, ino_t, std::string>> stagedAt;  // their places

    // By the descriptors of `directories`, open while the session lives:
    // each directory's identity, and the one holder the staged copies into
    // it share.
    std::map<int, std::pair<dev_t, ino_t>> identities;
    std::map<int, DirectoryRef> holders;

    std::tuple<dev_t, ino_t, std::string> placeOf(int dir, const std::string& name)
    {
        auto found = identities.find(dir);
        if (found == identities.end()) {
            struct stat st {};
            if (::fstat(dir, &st) != 0) return {0, 0, name};
            found = identities.emplace(dir, std::pair{st.st_dev, st.st_ino}).first;
        }
        return {found->second.first, found->second.second, name};
    }
    DirectoryRef holderOf(int dir)
    {
        DirectoryRef& holder = holders[dir];
        if (!holder) {
            holder = std::make_shared<Directory>();
            holder->fd.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        }
        return holder;
    }
    // Anything else done at a staged copy's place waits for it to be there
    // first (a file reached through a link and by its own name).
    int settleBefore(int dir, const std::string& name)
    {
        return staged.empty() || !stagedAt.contains(placeOf(dir, name)) ? 0 : settle();
    }

    // Flushes the staged copies, then puts each in place, in the order given.
    // 0, or the errno of the first that failed (those after it stay out).
    int settle()
    {
        std::vector<dev_t> flushed;
        for (const Staged& c : staged) {
            struct stat st {};
            if (::fstat(c.file->fd(), &st) != 0) return unstage(errno);
            if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
            if (::syncfs(c.file->fd()) != 0) return unstage(errno);
            flushed.push_back(st.st_dev);
        }
        for (Staged& c : staged) {
            struct stat there {};
            const bool occupied = ::fstatat(c.dir, c.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
            if (occupied) holdReplaced(c.dir, c.name);
            if (!c.file->commit(c.dir, c.name.c_str(), true, occupied)) return unstage(errno);
        }
        return unstage(0);
    }
    // Drops what is staged (each unnamed file goes with it); `code` passed on.
    int unstage(int code)
    {
        staged.clear();
        stagedAt.clear();
        holders.clear();
        return code;
    }

    void releaseReplaced()
    {
        if (replaced.size() < kReleasedApart || !releaseApart(replaced)) {
            std::atomic<std::size_t> next{0};
            const auto release = [&] {
                for (std::size_t i; (i = next++) < replaced.size();) replaced[i].reset();
            };
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < std::min<std::size_t>(kReleasingThreads, replaced.size() / 64 + 1); ++t)
                helpers.emplace_back(release);
            release();
        }
        replaced.clear();
    }

    // The target's directory `entry`; -1 with errno set.
    int directory(const std::string& entry)
    {
        const auto found = directories.find(entry);
        if (found != directories.end()) return found->second.get();
        Fd fd{target.openDirectory(entry)};
        if (!fd.valid()) return -1;
        return directories.emplace(entry, std::move(fd)).first->second.get();
    }

    bool setFacts(int fd, const FileFacts& as)
    {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(as.modified / 1000000000), as.modified % 1000000000}};
        if (root && ::fchown(fd, as.owner, as.group) != 0) return false;
        return ::fchmod(fd, static_cast<mode_t>(as.mode)) == 0 && ::futimens(fd, times) == 0;
    }

    // The kept file moved to `name` in `dir`, with its facts set first
    // where they differ (a file kept as it was linked has them already).
    int moveBack(const std::string& kept, int dir, const std::string& name, const FileFacts& as)
    {
        struct stat st {};
        if (::fstatat(store.get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        const FileFacts now = factsOf(st);
        const bool right = now.mode == as.mode && now.modified == as.modified &&
                           (!root || (now.owner == as.owner && now.group == as.group));
        if (as.kind == EntryKind::File && !right) {
            const Fd held{::openat(store.get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
            if (!held.valid() || !setFacts(held.get(), as)) return errno;
        }
        holdReplaced(dir, name);
        return ::renameat(store.get(), kept.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
    }

    void holdReplaced(int dir, const std::string& name)
    {
        // Past the session's share of the table, those held so far go now.
        if (static_cast<long>(replaced.size() + 2 * staged.size() + directories.size()) >= budget) releaseReplaced();
        Fd held{::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (held.valid()) replaced.push_back(std::move(held));
    }

    // A kept link made again beside its place and renamed over it.
    int copyLinkBack(const std::string& kept, int dir, const std::string& name)
    {
        struct stat st {};
        if (::fstatat(store.get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        const std::string temporary = ".vendix-" + name + ".link";
        (void)::unlinkat(dir, temporary.c_str(), 0);
        if (const int code = copyLinkInto(dir, temporary, store.get(), kept, st); code != 0) return code;
        if (::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0) return 0;
        const int code = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        return code;
    }

    // The kept bytes written into the file at `name` itself, flushed: a
    // kill midway may leave it torn, as the install's own in-place write may.
    // `refused`: why no file could be made beside it, where there is none.
    int writeBackInPlace(int in, const struct stat& st, int dir, const std::string& name, const FileFacts& as,
                         int refused)
    {
        Fd out{::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (!out.valid()) return errno == ENOENT ? refused : errno;
        struct stat there {};
        if (::fstat(out.get(), &there) != 0) return errno;
        if (!S_ISREG(there.st_mode)) return refused;
        if (::ftruncate(out.get(), 0) != 0 || !copyContent(in, out.get(), st) || !setFacts(out.get(), as) ||
            ::fdatasync(out.get()) != 0)
            return errno;
        return 0;
    }

    int copyBack(const std::string& kept, int dir, const std::string& name, const FileFacts& as)
    {
        const Fd in{::openat(store.get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat st {};
        if (!in.valid() && errno == ELOOP) return copyLinkBack(kept, dir, name);
        if (!in.valid() || ::fstat(in.get(), &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        auto file = std::make_unique<PendingFile>();
        if (!file->create(holderOf(dir), name, static_cast<mode_t>(as.mode & 0777))) {
            const int code = errno;
            // As the install wrote it: where the directory refuses new entries, the file itself.
            return newEntriesRefused(code) ? writeBackInPlace(in.get(), st, dir, name, as, code) : code;
        }
        if (!copyContent(in.get(), file->fd(), st) || !setFacts(file->fd(), as)) return errno;
        staged.push_back(Staged{std::move(file), dir, name});
        stagedAt.insert(placeOf(dir, name));
        return staged.size() < std::min<std::size_t>(kStagedAtOnce, static_cast<std::size_t>(budget) / 8) ? 0 : settle();
    }
};

RestoreSession::RestoreSession(const std::string& storeDir, const std::string& targetDir)
    : state_(std::make_unique<State>())
{
    // An undo holds a descriptor for each file it replaced until its end.
    const long soft = raiseOpenFileLimit(kWantedDescriptors);
    state_->budget = std::max(32L, soft - openDescriptors() - kSpareDescriptors);
    state_->target.reset(toNative(targetDir), state_->root);
    state_->store.reset(::open(toNative(storeDir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!state_->store.valid()) state_->storeError = errno;
}

RestoreSession::~RestoreSession() = default;

bool RestoreSession::look(const std::string& entry, FileFacts& facts)
{
    facts = FileFacts{};
    const std::string native = toNative(entry);
    const int dir = state_->directory(std::string(directoryPart(native)));
    if (dir < 0) return errno == ENOENT || errno == ENOTDIR || failWithErrno();
    struct stat st {};
    const std::string name{namePart(native)};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failWithErrno();
    // A link to a regular file is what the install wrote through: the file is seen.
    Reached through;
    if (S_ISLNK(st.st_mode) && destinationIn(dir, name, state_->root, &through).kind == EntryKind::File &&
        !through.name.empty())
        st = through.st;
    facts = factsOf(st);
    return true;
}

bool RestoreSession::putBack(const std::string& kept, const std::string& entry, const FileFacts& as, bool move)
{
    State& s = *state_;
    if (!s.store.valid()) return fail(s.storeError);
    const std::string native = toNative(entry);
    int dir = s.directory(std::string(directoryPart(native)));
    if (dir < 0) return failWithErrno();
    std::string name{namePart(native)};
    Reached through;
    const Look there = destinationIn(dir, name, s.root, &through);
    if (there.kind != EntryKind::Missing && there.code != 0) return fail(static_cast<int>(there.code));
    if (!through.name.empty()) {
        // Written through the link, as the install wrote it.
        move = false;
        name = through.name;
        if (through.dir.valid()) {
            const std::string key = "\n" + std::to_string(through.dir.get());
            dir = s.directories.emplace(key, std::move(through.dir)).first->second.get();
        }
    }
    if (const int code = s.settleBefore(dir, name); code != 0) return fail(code);
    int code = move ? s.moveBack(kept, dir, name, as) : EXDEV;
    if (code == EXDEV || newEntriesRefused(code)) code = s.copyBack(kept, dir, name, as);
    return code == 0 || fail(code);
}

bool RestoreSession::holdsKept(const std::string& entry, const std::string& kept)
{
    State& s = *state_;
    if (!s.store.valid()) return false;
    const std::string native = toNative(entry);
    const int dir = s.directory(std::string(directoryPart(native)));
    if (dir < 0) return false;
    const Fd there{openForComparing(dir, std::string(namePart(native)).c_str())};
    const Fd held{openForComparing(s.store.get(), kept.c_str())};
    struct stat a {}, b {};
    if (!there.valid() || !held.valid() || ::fstat(there.get(), &a) != 0 || ::fstat(held.get(), &b) != 0 ||
        !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
        return false;
    return holdTheSameBytes(there.get(), held.get(), static_cast<std::uint64_t>(a.st_size));
}

bool RestoreSession::remove(const std::string& entry)
{
    const std::string native = toNative(entry);
    const int dir = state_->directory(std::string(directoryPart(native)));
    if (dir < 0) return errno == ENOENT || failWithErrno();
    const std::string name{namePart(native)};
    if (const int code = state_->settleBefore(dir, name); code != 0) return fail(code);
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT || failWithErrno();
}

void RestoreSession::removeLeftover(const std::string& entry)
{
    const std::string native = toNative(entry);
    const int dir = state_->directory(std::string(directoryPart(native)));
    if (dir >= 0) removeLeftoverOf(dir, std::string(namePart(native)));
}

bool RestoreSession::removeDirectory(const std::string& entry, bool& left)
{
    left = false;
    // The files given back go in first, as they were given.
    if (const int code = state_->settle(); code != 0) return fail(code);
    const std::string native = toNative(entry);
    const int dir = state_->directory(std::string(directoryPart(native)));
    if (dir < 0) return errno == ENOENT || failWithErrno();
    if (::unlinkat(dir, std::string(namePart(native)).c_str(), AT_REMOVEDIR) == 0) return true;
    left = errno == ENOTEMPTY || errno == EEXIST;
    return errno == ENOENT || left || errno == ENOTDIR || failWithErrno();
}

std::size_t RestoreSession::staged() const { return state_->staged.size(); }

bool RestoreSession::flush()
{
    State& s = *state_;
    if (const int code = s.settle(); code != 0) return fail(code);
    // One flush of each file system, as the copy engine flushes: the entries
    // of every directory changed and the files written go with it, where its
    // syncfs writes directories out; elsewhere each directory is flushed too.
    std::vector<dev_t> flushed;
    for (const auto& [entry, fd] : s.directories) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failWithErrno();
        const bool known = std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end();
        const Fd readable{openForReading(fd.get())};
        if (!readable.valid()) return failWithErrno();
        if (!known && ::syncfs(readable.get()) != 0) return failWithErrno();
        if (!known) flushed.push_back(st.st_dev);
        if (!syncfsCoversDirectories(readable.get()) && ::fsync(readable.get()) != 0) return failWithErrno();
    }
    if (s.store.valid() && ::syncfs(s.store.get()) != 0) return failWithErrno();
    s.releaseReplaced();
    return true;
}

}  // namespace platform

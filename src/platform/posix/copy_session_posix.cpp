// The copy engine: each copy prepared as a file without a name (or under its
// temporary name) beside its destination, flushed, then put in place.

#include "platform/fs.h"
#include "platform/keep.h"
#include "platform/look.h"

#include "platform/posix/copy_bytes.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"
#include "platform/posix/flushing.h"
#include "platform/posix/keep_posix.h"
#include "platform/posix/look_posix.h"
#include "platform/posix/process.h"
#include "platform/posix/releasing.h"
#include "platform/posix/same_file.h"
#include "platform/posix/temporary_file.h"
#include "platform/posix/walk.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

using namespace posix;

struct PreparedCopy::State {
    int error = 0;
    std::uint64_t bytes = 0;
    bool failIfExists = false;
    dev_t device = 0;
    std::string directory;  // the destination's directory entry
    std::string name;       // the destination's name there, or in `through`
    DirectoryRef through;   // where a destination link leads, when elsewhere
    DirectoryRef target;    // the destination's directory, where it was there at the prepare
    bool occupied = false;  // a regular file was at the destination
    PendingFile file;
    // Where the directory refuses new entries: the destination written in place at commit.
    Fd source;
    Fd inPlace;
    // The file being replaced, held so that its blocks are freed when the copy
    // is dropped rather than in the rename: freeing them is slow (discard).
    Fd replaced;
    mode_t mode = 0;
    struct timespec times[2] = {};
    // The destination already held what the copy would make of it: left
    // alone, unless it changed between the comparing and the commit.
    bool same = false;
    struct stat compared {};
    std::string from, to;  // the entries, native, for a copy made after all
    bool stale = false;
    // Where the session uses a store: what the copy changes, and the file it
    // replaces (in `oldIn`, by `name`), as the store may keep it.
    StepFacts step;
    DirectoryRef oldIn;
    struct stat old {};
    bool oldHeld = false;  // `replaced` is open on it
    bool mayLink = false;  // it will not be written: the store may share it
    // A file given back: the facts it is given, and where it is moved from
    // (the source itself, at the commit) or the link made again there.
    bool restoring = false;
    FileFacts as;
    DirectoryRef moveFrom;
    std::string moveName;
    bool isLink = false;  // or a FIFO: made again, not copied
    bool isFifo = false;
    std::string linkTarget;
};

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;
bool PreparedCopy::ok() const { return state && state->error == 0; }
std::uint32_t PreparedCopy::error() const { return state ? static_cast<std::uint32_t>(state->error) : EINVAL; }
std::uint64_t PreparedCopy::bytes() const { return state ? state->bytes : 0; }
const StepFacts& PreparedCopy::step() const
{
    static const StepFacts none;
    return state ? state->step : none;
}
bool PreparedCopy::stale() const { return state && state->stale; }
bool PreparedCopy::needsFlush() const
{
    const State* s = state.get();
    // An in-place write's kept file and journal line reach the disk with the store's flush.
    return s && s->error == 0 && !s->same && !s->moveFrom && !s->isLink &&
           (!s->inPlace.valid() || s->step.change != StepFacts::Change::None);
}

struct PreparedDelete::State {
    int error = 0;
    Fd dir;
    std::string directory;  // the entry of `dir`
    std::string name;
    struct stat old {};
    StepFacts step;
    std::string moveInto;  // its name in the store, where the delete moves it there
};

PreparedDelete::PreparedDelete() = default;
PreparedDelete::~PreparedDelete() = default;
PreparedDelete::PreparedDelete(PreparedDelete&&) noexcept = default;
PreparedDelete& PreparedDelete::operator=(PreparedDelete&&) noexcept = default;
bool PreparedDelete::ok() const { return state && state->error == 0; }
std::uint32_t PreparedDelete::error() const { return state ? static_cast<std::uint32_t>(state->error) : EINVAL; }
const StepFacts& PreparedDelete::step() const
{
    static const StepFacts none;
    return state ? state->step : none;
}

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

// One syncfs per batch, by one thread: on ext4 it costs a fifth of an
// fdatasync of each of 10,000 small files, however many threads share those.
bool flushFileSystem(int fd) { return ::syncfs(fd) == 0; }

// The facts a given-back file had: its bits, its time, and as root its owner.
bool giveFacts(int fd, const FileFacts& as, bool root)
{
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(as.modified / 1000000000), as.modified % 1000000000}};
    if (root && ::fchown(fd, as.owner, as.group) != 0) return false;
    return ::fchmod(fd, static_cast<mode_t>(as.mode)) == 0 && ::futimens(fd, times) == 0;
}

bool writeInPlaceFrom(PreparedCopy::State& s)
{
    const int out = s.inPlace.get();
    struct stat st {};
    if (::fstat(s.source.get(), &st) != 0 || ::ftruncate(out, 0) != 0 || !copyContent(s.source.get(), out, st))
        return false;
    if (s.restoring && !giveFacts(out, s.as, ::geteuid() == 0)) return false;
    // A file someone else owns keeps its bits: only the owner may change them.
    (void)::fchmod(out, s.mode);
    (void)::futimens(out, s.times);
    return ::fdatasync(out) == 0;
}

// Keeps `dir` open for `entry` beside those a prepared copy still holds; once
// there are many, one that no copy holds goes (lists go through their
// directories in order, so the first is the likeliest done with). The one
// already there wins a race.
DirectoryRef cacheDirectory(std::map<std::string, DirectoryRef>& cache, const std::string& entry, DirectoryRef dir)
{
    if (cache.size() >= kCachedDirectories) {
        const auto unused =
            std::find_if(cache.begin(), cache.end(), [](const auto& d) { return d.second.use_count() == 1; });
        if (unused != cache.end()) cache.erase(unused);
    }
    return cache.emplace(entry, std::move(dir)).first->second;
}

DirectoryRef directoryOf(Fd fd)
{
    auto dir = std::make_shared<Directory>();
    dir->fd = std::move(fd);
    describe(*dir);
    return dir;
}

}  // namespace

namespace {

// The source directories the preparing threads read from, each opened by one
// walk, not by each thread that asks at once; under locks of their own, apart
// from the destination's, which the commits need meanwhile.
class SourceDirectories {
public:
    // Null with errno set.
    DirectoryRef open(Tree& sources, const std::string& entry)
    {
        const auto cached = [&]() -> DirectoryRef {
            std::lock_guard lock(mutex_);
            const auto found = cache_.find(entry);
            return found != cache_.end() ? found->second : nullptr;
        };
        if (DirectoryRef dir = cached()) return dir;
        std::lock_guard opening(opening_);
        if (DirectoryRef dir = cached()) return dir;
        auto opened = std::make_shared<Directory>();
        opened->fd.reset(sources.openDirectory(entry));
        if (!opened->fd.valid()) return nullptr;
        std::lock_guard lock(mutex_);
        return cacheDirectory(cache_, entry, std::move(opened));
    }

private:
    std::mutex mutex_;
    std::mutex opening_;
    std::map<std::string, DirectoryRef> cache_;
};

// The destination's directories as the preparing threads and the commits
// share them: those open, those the install made or found, and how a missing
// one looked to the first copy into it.
class DestinationDirectories {
public:
    // The directory `entry`, opened now when it is not; null with errno set.
    DirectoryRef open(Tree& destinations, const std::string& entry)
    {
        bool fresh = false;
        {
            std::lock_guard lock(mutex_);
            const auto found = open_.find(entry);
            if (found != open_.end()) return found->second;
            fresh = made_.contains(entry);
        }
        Fd fd{destinations.openDirectory(entry)};
        if (!fd.valid()) return nullptr;
        DirectoryRef dir = directoryOf(std::move(fd));
        dir->fresh = fresh;
        std::lock_guard lock(mutex_);
        return cacheDirectory(open_, entry, std::move(dir));
    }

    // A missing directory the install is still to make.
    bool stillToMake(const std::string& entry)
    {
        std::lock_guard lock(mutex_);
        const auto known = awaited_.find(entry);
        return known != awaited_.end() && known->second.kind == EntryKind::Directory && !created_.contains(entry);
    }
    bool awaited(const std::string& entry, Look& look)
    {
        std::lock_guard lock(mutex_);
        const auto known = awaited_.find(entry);
        if (known == awaited_.end()) return false;
        look = known->second;
        return true;
    }
    void await(const std::string& entry, const Look& look)
    {
        std::lock_guard lock(mutex_);
        awaited_.emplace(entry, look);
    }

    // From here on the copies into it are prepared in it.
    void created(const std::string& entry, bool made)
    {
        std::lock_guard lock(mutex_);
        created_.insert(entry);
        if (made) made_.insert(entry);
    }
    bool made(const std::string& entry)
    {
        std::lock_guard lock(mutex_);
        return made_.contains(entry);
    }

private:
    std::mutex mutex_;
    std::map<std::string, DirectoryRef> open_;
    std::set<std::string> made_;           // by this install
    std::map<std::string, Look> awaited_;  // missing directories, as a copy into them finds them
    std::set<std::string> created_;        // by this install's createDirectory, or found there by it
};

// Where a directory may not be listed, and so not flushed, a file put in it
// flushes its whole file system instead: one per device.
class Witnesses {
public:
    void note(const Directory& dir, int file)
    {
        std::lock_guard lock(mutex_);
        if (!files_.contains(dir.device)) files_.emplace(dir.device, Fd{::fcntl(file, F_DUPFD_CLOEXEC, 0)});
    }
    // The file system of `device` flushed through its witness: 0 or the
    // code; `none` where it has no witness.
    int flush(dev_t device, int none)
    {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(device);
        if (found == files_.end() || !found->second.valid()) return none;
        return ::syncfs(found->second.get()) == 0 ? 0 : errno;
    }

private:
    std::mutex mutex_;
    std::map<dev_t, Fd> files_;
};

}  // namespace

struct CopySession::State {
    SourceDirectories sourceDirectories;
    DestinationDirectories directories;
    Witnesses witnesses;
    // The commit thread's own, unlocked.
    std::map<std::string, dev_t> unflushed;  // directories that received an entry, and their file systems
    std::vector<DirectoryRef> unflushedThrough;  // and those a destination link led to, each once
    int throughError = 0;                        // a flush of those made early failed so

    // Links mostly lead into one store: its directory is kept once. Where
    // they lead into many, those kept are flushed now, to hold few open.
    void receivedThrough(const DirectoryRef& dir)
    {
        struct stat st {}, known {};
        if (::fstat(dir->fd.get(), &st) != 0) {
            if (throughError == 0) throughError = errno;
            return;
        }
        for (const DirectoryRef& held : unflushedThrough)
            if (::fstat(held->fd.get(), &known) == 0 && known.st_dev == st.st_dev && known.st_ino == st.st_ino) return;
        if (unflushedThrough.size() >= kCachedDirectories) {
            for (const DirectoryRef& held : unflushedThrough)
                if (const int code = flushDirectory(held->fd.get()); code != 0 && throughError == 0) throughError = code;
            unflushedThrough.clear();
        }
        unflushedThrough.push_back(dir);
    }
    bool root = ::geteuid() == 0;
    mode_t umask = processUmask();

    Fd store;  // where the way back keeps files, when it does
    int storeError = 0;
    dev_t storeDevice = 0;

    // What a copy over `old` (in `dir`, open as `replaced` where `held`)
    // changes, for the way back.
    void noteReplace(PreparedCopy::State& s, const DirectoryRef& dir, const struct stat& old, bool held, bool mayLink)
    {
        s.step.change = StepFacts::Change::Replace;
        s.step.before = factsOf(old);
        s.oldIn = dir;
        s.old = old;
        s.oldHeld = held;
        s.mayLink = mayLink;
    }

    // What the way back keeps reaches the disk with the copies.
    int flushKept(const std::vector<std::pair<dev_t, int>>& flushed)
    {
        if (!store.valid()) return 0;
        for (const auto& [device, result] : flushed)
            if (device == storeDevice) return 0;
        return flushFileSystem(store.get()) ? 0 : errno;
    }
    Tree sources;
    Tree destinations;
    std::string deletedFrom;  // the directory of the last file deleted, kept open
    Fd deletedFromFd;
    dev_t deletedFromDevice = 0;

    // The files that commits replaced, held to the end where the session holds them.
    bool holding = false;
    long heldBudget = 0;
    std::vector<Fd> held;
    void holdReplacedOf(PreparedCopy::State& s)
    {
        if (!holding || !s.replaced.valid()) return;
        // Past the session's share of the table, those held so far go now,
        // where nobody waits for them: on threads here they held up the commits.
        if (static_cast<long>(held.size()) >= heldBudget) letGoOf(held, true);
        held.push_back(std::move(s.replaced));
    }
    bool moved = false;  // a file given back by a move: its facts reach the disk with the store's flush

    int prepareRestore(PreparedCopy::State& s, const std::string& from, const std::string& to, const FileFacts& as,
                       bool move);
    bool commitMove(PreparedCopy::State& s, const DirectoryRef& target);
    bool commitLink(PreparedCopy::State& s, const DirectoryRef& target);
    bool copyBackNow(PreparedCopy::State& s, const DirectoryRef& target);

    // The destination directory `entry`, opened now when it is not; null with errno set.
    DirectoryRef directory(const std::string& entry) { return directories.open(destinations, entry); }

    // fsync of a directory, or where it may not be opened for that, a flush
    // of its file system through a file put in it.
    int flushDirectory(int dir)
    {
        const Fd readable{openForReading(dir)};
        if (readable.valid()) return ::fsync(readable.get()) == 0 ? 0 : errno;
        const int code = errno;
        struct stat st {};
        if (code != EACCES || ::fstat(dir, &st) != 0) return code;
        return witnesses.flush(st.st_dev, code);
    }

    // The file systems of the unflushed directories (and those links led
    // to), each flushed once: syncfs, then an fsync of one of its directories,
    // whose flush of the disk's cache follows every write of the syncfs
    // (without a journal, ext4's syncfs flushes the cache before its last
    // writes end). 0, or the first error; -1 where a file system is not
    // known to write its directories out so, or the directory chosen for it
    // may not be opened for reading: each is flushed by itself then.
    int flushFileSystems()
    {
        std::map<dev_t, Fd> readable;  // one directory per file system
        const auto add = [&](dev_t device, int dir) {
            if (device == 0) return -1;  // not told when the directory was opened
            if (readable.contains(device)) return 0;
            Fd opened{openForReading(dir)};
            if (!opened.valid()) return errno == EACCES ? -1 : errno;
            if (!syncfsCoversDirectories(opened.get())) return -1;
            readable.emplace(device, std::move(opened));
            return 0;
        };
        for (const auto& [entry, device] : unflushed) {
            if (readable.contains(device)) continue;
            const Fd dir{destinations.openDirectory(entry)};
            if (!dir.valid()) return errno;
            if (const int code = add(device, dir.get()); code != 0) return code;
        }
        for (const DirectoryRef& dir : unflushedThrough)
            if (const int code = add(dir->device, dir->fd.get()); code != 0) return code;
        for (const auto& [device, fd] : readable)
            if (::syncfs(fd.get()) != 0 || ::fsync(fd.get()) != 0) return errno;
        return 0;
    }

    // The source directory `entry`; null with errno set.
    DirectoryRef sourceDirectory(const std::string& entry) { return sourceDirectories.open(sources, entry); }

    // The destination's directory as the copy will find it: one that the
    // install creates before the copy's commit (missing under a directory
    // that is there) counts as there, and the file waits in its parent.
    Look destinationDirectory(const std::string& entry, DirectoryRef& dir, DirectoryRef& waitIn)
    {
        // One that the install is still to make is not opened again for each of its files.
        int code = ENOENT;
        if (!stillToMake(entry)) {
            dir = directory(entry);
            if (dir) {
                Look look;
                look.kind = EntryKind::Directory;
                return look;
            }
            code = errno;
            if (code != ENOENT || entry.empty()) return missing(code);
        }
        waitIn = directory(std::string(directoryPart(entry)));
        if (!waitIn) return missing(code);
        // Asked once for all the files of a directory made later.
        Look look = missing(code);
        if (directories.awaited(entry, look)) return look;
        if (lookIn(waitIn->fd.get(), std::string(namePart(entry)), false, root).kind == EntryKind::Missing) {
            look = Look{};
            look.kind = EntryKind::Directory;
        }
        directories.await(entry, look);
        return look;
    }

    // The commits' own: the directory of the last one, kept apart from the
    // cache that the preparing threads share and lock.
    std::string committedIn;
    DirectoryRef committedDir;
    DirectoryRef committingIn(const std::string& entry)
    {
        if (!committedDir || entry != committedIn) {
            committedDir = directory(entry);
            committedIn = entry;
        }
        return committedDir;
    }

    bool stillToMake(const std::string& entry) { return directories.stillToMake(entry); }

    int prepare(PreparedCopy::State& s, const std::string& from, const std::string& to, bool compare);
    PreparedCopy prepared(const std::string& from, const std::string& to, bool failIfExists, bool compare)
    {
        PreparedCopy copy;
        copy.state = std::make_unique<PreparedCopy::State>();
        copy.state->failIfExists = failIfExists;
        copy.state->from = from;
        copy.state->to = to;
        copy.state->error = prepare(*copy.state, from, to, compare);
        if (copy.state->error != 0) copy.state->file.drop();
        return copy;
    }

    // Whether the file being replaced, held open for reading, already is
    // what the copy from `in` would make of it in `dir`; `old` is how it looks.
    bool leftAlone(PreparedCopy::State& s, int dir, int in, const struct stat& st, const struct stat& old)
    {
        if (!holdsCopyOf(in, st, s.replaced.get(), old, dir, root, umask)) return false;
        s.same = true;
        s.compared = old;
        s.bytes = 0;
        s.replaced.reset();
        return true;
    }

    // Nothing has put another file in its place or written it since it was compared.
    bool unchangedSince(const PreparedCopy::State& s)
    {
        const DirectoryRef target = s.through ? s.through : s.target ? s.target : committingIn(s.directory);
        struct stat now {};
        return target && ::fstatat(target->fd.get(), s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameInode(now, s.compared) && now.st_ctim.tv_sec == s.compared.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == s.compared.st_ctim.tv_nsec;
    }
};

CopySession::CopySession(const std::string& sourceDir, const std::string& destinationDir)
    : state_(std::make_unique<State>())
{
    state_->sources.reset(toNative(sourceDir), state_->root);
    state_->destinations.reset(toNative(destinationDir), state_->root);
}

CopySession::~CopySession() = default;

std::size_t CopySession::maxInFlight() const
{
    const long soft = raiseOpenFileLimit(static_cast<long>(kWantedDescriptors));
    reserveDescriptors(soft);
    // Two caches of directories, the two starting points, a destination link's directory.
    const long free = soft - openDescriptors() - kSpareDescriptors - 2 * static_cast<long>(kCachedDirectories) - 3 -
                      (state_->holding ? state_->heldBudget : 0);
    return static_cast<std::size_t>(std::max(1L, free / kDescriptorsPerCopy));
}

int CopySession::State::prepare(PreparedCopy::State& s, const std::string& from, const std::string& to,
                                bool compare)
{
    s.directory = std::string(directoryPart(to));
    s.name = std::string(namePart(to));

    // What the copy meets, looked at as a preview looks, and decided as it decides.
    const std::string sourceName{namePart(from)};
    const DirectoryRef sourceDir = sourceDirectory(std::string(directoryPart(from)));
    Reached source;
    Look sourceLook = missing(errno);
    if (sourceDir) {
        if (sourceName.empty()) {
            sourceLook = lookIn(sourceDir->fd.get(), sourceName, true, root);
        } else {
            const int code = reachIn(sourceDir->fd.get(), sourceName, root, source);
            sourceLook = code != 0 ? missing(code) : lookOf(source.st);
        }
    }
    DirectoryRef dir, waitIn;
    const Look dirLook = destinationDirectory(s.directory, dir, waitIn);
    Reached through;
    const Look destination =
        dir ? destinationIn(dir->fd.get(), s.name, root, &through) : missing(ENOENT);
    if (const std::uint32_t code = foreseenCopyFailure(sourceLook, destination, dirLook, s.failIfExists))
        return static_cast<int>(code);

    if (through.name.empty() == false) {
        // Written through the link: the new file goes beside the one it leads to.
        if (through.dir.valid()) {
            s.through = directoryOf(std::move(through.dir));
            dir = s.through;
        }
        s.name = through.name;
    }
    // The commit finds it here rather than under the lock the preparing threads share.
    if (dir && !s.through) s.target = dir;
    if (!dir) dir = waitIn;
    const bool replacing = destination.kind == EntryKind::File;
    // A create links the new file straight in: a killed replace's leftover
    // of the same file is looked for here, where a directory may hold one.
    if (!replacing && !dir->fresh && dir != waitIn) removeLeftoverOf(dir->fd.get(), s.name);
    struct stat old {};
    // A file that may hold the copy already is opened for reading: the one
    // open serves the comparing and the holding.
    bool readable = false;
    if (replacing && compare && !s.failIfExists) {
        s.replaced.reset(openForComparing(dir->fd.get(), s.name.c_str()));
        readable = s.replaced.valid();
    }
    if (replacing && !readable)
        s.replaced.reset(::openat(dir->fd.get(), s.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (replacing && (!s.replaced.valid() || ::fstat(s.replaced.get(), &old) != 0)) return errno;
    Fd in{::openat(source.dirFd(sourceDir->fd.get()), source.name.c_str(),
                   O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (root ? O_NOFOLLOW : 0))};
    if (!in.valid()) return errno;
    struct stat st {};
    // What took the looked-at file's place since is found out before it is read.
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return notRegularCode(st.st_mode);
    s.mode = st.st_mode & 0777 & ~umask;
    s.times[0] = st.st_atim;
    s.times[1] = st.st_mtim;
    s.bytes = static_cast<std::uint64_t>(st.st_size);
    if (readable && leftAlone(s, dir->fd.get(), in.get(), st, old)) return 0;

    if (!s.file.create(dir, s.name, s.mode)) {
        const int code = errno;
        if (s.failIfExists || !replacing || !newEntriesRefused(code)) return code;
        // As the system's copy would: the file itself may still be written.
        s.inPlace.reset(::openat(dir->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!s.inPlace.valid()) return code;
        s.source.reset(in.release());
        if (store.valid() || storeError != 0) {
            // The old inode itself is written: only a copy keeps its bytes.
            noteReplace(s, dir, old, false, false);
            s.step.after = factsOf(old);
            s.step.after.size = static_cast<std::uint64_t>(st.st_size);
            s.step.after.modified = factsOf(st).modified;
            s.step.after.mode = s.mode;
        }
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
    if (store.valid() || storeError != 0) {
        // What an undo tells the install's file by: its size, time and bits
        // (its inode is asked of no one: the file is as the copy made it).
        s.step.change = StepFacts::Change::Create;
        s.step.after.kind = EntryKind::File;
        s.step.after.size = static_cast<std::uint64_t>(st.st_size);
        s.step.after.modified = factsOf(st).modified;
        s.step.after.mode = s.mode;
        struct stat other {};
        if (replacing) {
            noteReplace(s, dir, old, true, true);
        } else if (!s.failIfExists && destination.kind == EntryKind::Other &&
                   ::fstatat(dir->fd.get(), s.name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0) {
            // A FIFO, a socket or a link that the copy replaces.
            noteReplace(s, dir, other, false, true);
        }
    }
    s.occupied = replacing;
    if (replacing && !s.file.named()) s.file.lockAhead();
    return 0;
}

PreparedCopy CopySession::prepare(const std::string& sourceEntry, const std::string& destinationEntry,
                                  bool failIfExists, bool compare)
{
    return state_->prepared(toNative(sourceEntry), toNative(destinationEntry), failIfExists, compare);
}

void CopySession::startWriting(PreparedCopy& copy)
{
    const PreparedCopy::State* s = copy.state.get();
    if (s && s->error == 0 && !s->inPlace.valid() && !s->same && !s->moveFrom && !s->isLink)
        (void)::sync_file_range(s->file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void CopySession::flush(PreparedCopy* const* copies, std::size_t count)
{
    std::vector<std::pair<dev_t, int>> done;  // device, result
    for (std::size_t i = 0; i < count; ++i) {
        PreparedCopy::State* s = copies[i]->state.get();
        if (!s || s->error != 0 || s->inPlace.valid() || s->same || s->moveFrom || s->isLink) continue;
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
    const bool steps = std::any_of(copies, copies + count, [](const PreparedCopy* c) {
        return c->state && c->state->error == 0 && c->state->step.change != StepFacts::Change::None;
    });
    if (steps) {
        if (const int code = state_->flushKept(done); code != 0)
            for (std::size_t i = 0; i < count; ++i)
                if (PreparedCopy::State* s = copies[i]->state.get();
                    s && s->error == 0 && s->step.change != StepFacts::Change::None) {
                    s->error = code;
                    s->file.drop();
                }
    }
}

bool CopySession::directoryMissing(const std::string& entry, bool& absent)
{
    absent = false;
    const std::string native = toNative(entry);
    if (native.empty()) return true;  // the directory itself, which start-up found: never made
    const DirectoryRef parent = state_->directory(std::string(directoryPart(native)));
    const Look parentLook = parent ? lookIn(parent->fd.get(), "", true, state_->root) : missing(errno);
    if (const std::uint32_t code = foreseenDirectoryFailure(parentLook)) return fail(static_cast<int>(code));
    absent = lookIn(parent->fd.get(), std::string(namePart(native)), false, state_->root).kind == EntryKind::Missing;
    return true;
}

bool CopySession::createDirectory(const std::string& entry, bool& made)
{
    made = false;
    bool needed = false;
    if (!directoryMissing(entry, needed)) return false;
    const std::string native = toNative(entry);
    // From here on the copies into it are prepared in it.
    if (!needed) {
        if (!native.empty()) state_->directories.created(native, false);
        return true;
    }
    const std::string parentEntry{directoryPart(native)};
    const DirectoryRef parent = state_->directory(parentEntry);
    if (!parent) return failWithErrno();
    if (::mkdirat(parent->fd.get(), std::string(namePart(native)).c_str(), 0777) != 0) return failWithErrno();
    state_->unflushed.emplace(parentEntry, parent->device);
    state_->directories.created(native, true);
    made = true;
    return true;
}

// The kernel remembers that each name is missing from the new directory, so
// that the commit's link need not search the directory for it: a search of a
// directory whose block a flush is writing waits for that write (on ext4
// without a journal, a third of the commit thread's time into a new target).
void CopySession::expectCommits(const std::vector<std::string>& entries)
{
    if (entries.empty()) return;
    const std::string first = toNative(entries.front());
    const std::string directory{directoryPart(first)};
    if (!state_->directories.made(directory)) return;  // the prepares looked there already
    const DirectoryRef dir = state_->directory(directory);
    if (!dir) return;
    struct stat st {};
    for (const std::string& entry : entries) {
        const std::string native = toNative(entry);
        if (directoryPart(native) != directory) break;
        (void)::fstatat(dir->fd.get(), std::string(namePart(native)).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }
}

bool CopySession::commit(PreparedCopy& copy)
{
    PreparedCopy::State* s = copy.state.get();
    if (!s) return fail(EINVAL);
    if (s->error != 0) return fail(s->error);
    if (s->same) {
        if (state_->unchangedSince(*s)) return true;
        // Another file took its place since (an earlier copy of this install
        // wrote it through a link, say): to be copied after all, as it is now.
        s->stale = true;
        return fail(EAGAIN);
    }
    if (s->inPlace.valid()) {
        const bool written = writeInPlaceFrom(*s);
        const int code = errno;
        s->inPlace.reset();
        s->source.reset();
        return written || fail(code);
    }
    const DirectoryRef target = s->through ? s->through : s->target ? s->target : state_->committingIn(s->directory);
    if (!target) return failWithErrno();
    if (s->moveFrom) return state_->commitMove(*s, target);
    if (s->isLink) return state_->commitLink(*s, target);
    if (!s->file.commit(target->fd.get(), s->name.c_str(), !s->failIfExists, s->occupied)) return failWithErrno();
    state_->holdReplacedOf(*s);
    if (s->through) state_->receivedThrough(s->through);
    else state_->unflushed.emplace(s->directory, target->device);
    if (!target->readable) state_->witnesses.note(*target, s->file.fd());
    return true;
}

bool CopySession::flushDirectories()
{
    // Each fsync waits for the disk; several at once share its flushes. A few
    // directories are open at a time, as descriptors may be short.
    if (state_->throughError != 0) return fail(std::exchange(state_->throughError, 0));
    // The facts given to files moved back are in their inodes, which a
    // directory's flush need not write out: their file system's flush does.
    if (std::exchange(state_->moved, false)) {
        const Fd store{state_->sources.openDirectory("")};
        const Fd readable{store.valid() ? openForReading(store.get()) : -1};
        if (!readable.valid() || ::syncfs(readable.get()) != 0) return failWithErrno();
    }
    const std::size_t count = state_->unflushed.size() + state_->unflushedThrough.size();
    if (count > kDirectoriesFlushedAtOnce) {
        if (const int code = state_->flushFileSystems(); code >= 0) {
            state_->unflushed.clear();
            state_->unflushedThrough.clear();
            return code == 0 || fail(code);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [entry, device] : state_->unflushed) entries.push_back(entry);
    for (std::size_t from = 0; from < count; from += kDirectoriesFlushedAtOnce) {
        std::vector<Fd> opened;
        std::vector<int> dirs;
        for (std::size_t i = from; i < count && i < from + kDirectoriesFlushedAtOnce; ++i) {
            if (i >= entries.size()) {
                dirs.push_back(state_->unflushedThrough[i - entries.size()]->fd.get());
                continue;
            }
            Fd dir{state_->destinations.openDirectory(entries[i])};
            if (!dir.valid()) return failWithErrno();
            dirs.push_back(dir.get());
            opened.push_back(std::move(dir));
        }
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        const auto flushSome = [&] {
            for (std::size_t i; (i = next++) < dirs.size();)
                if (const int code = state_->flushDirectory(dirs[i]); code != 0) {
                    int none = 0;
                    failed.compare_exchange_strong(none, code);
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
    state_->unflushedThrough.clear();
    return true;
}

bool CopySession::deleteFile(const std::string& entry)
{
    PreparedDelete del = prepareDelete(entry);
    return commitDelete(del);
}

PreparedDelete CopySession::prepareDelete(const std::string& entry)
{
    State& s = *state_;
    PreparedDelete del;
    del.state = std::make_unique<PreparedDelete::State>();
    PreparedDelete::State& d = *del.state;
    const std::string native = toNative(entry);
    const std::string directory{directoryPart(native)};
    // A list names many files of one directory in a row: one walk for them all.
    if (!s.deletedFromFd.valid() || directory != s.deletedFrom) {
        s.deletedFrom.clear();
        s.deletedFromFd.reset(s.destinations.openDirectory(directory));
        struct stat st {};
        if (!s.deletedFromFd.valid() || ::fstat(s.deletedFromFd.get(), &st) != 0) {
            d.error = errno;
            s.deletedFromFd.reset();
            return del;
        }
        s.deletedFrom = directory;
        s.deletedFromDevice = st.st_dev;
    }
    d.name = std::string(namePart(native));
    const Look look = lookIn(s.deletedFromFd.get(), d.name, false, s.root);
    if (look.kind == EntryKind::Missing) d.error = static_cast<int>(look.code ? look.code : ENOENT);
    else if (deleteRefused(look)) d.error = EISDIR;
    d.directory = directory;
    if (d.error != 0 || (!s.store.valid() && s.storeError == 0)) return del;
    if (::fstatat(s.deletedFromFd.get(), d.name.c_str(), &d.old, AT_SYMLINK_NOFOLLOW) != 0) d.error = errno;
    else {
        d.step.change = StepFacts::Change::Delete;
        d.step.before = factsOf(d.old);
    }
    return del;
}

bool CopySession::commitDelete(PreparedDelete& del)
{
    State& s = *state_;
    PreparedDelete::State* d = del.state.get();
    if (!d) return fail(EINVAL);
    if (d->error != 0) return fail(d->error);
    const int dir = d->dir.valid() ? d->dir.get() : s.deletedFromFd.get();
    const auto gone = [&] {
        s.unflushed.emplace(d->directory, s.deletedFromDevice);
        return true;
    };
    if (!d->moveInto.empty()) {
        if (::renameat2(dir, d->name.c_str(), s.store.get(), d->moveInto.c_str(), RENAME_NOREPLACE) == 0) return gone();
        // A bind mount of the same file system refuses the move: a copy, then.
        if (keepInto(s.store.get(), d->moveInto, dir, d->name, -1, d->old, false) == 0 &&
            !flushFileSystem(s.store.get()))
            return failWithErrno();
    }
    return ::unlinkat(dir, d->name.c_str(), 0) == 0 ? gone() : failWithErrno();
}

bool CopySession::useStore(const std::string& storeDir)
{
    State& s = *state_;
    s.store.reset(::open(toNative(storeDir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!s.store.valid() || ::fstat(s.store.get(), &st) != 0) {
        s.storeError = errno;
        s.store.reset();
        return failWithErrno();
    }
    s.storeDevice = st.st_dev;
    return true;
}

bool CopySession::storeHas(const PreparedCopy& copy, const std::string& name, InStore& found)
{
    const State& s = *state_;
    const PreparedCopy::State* c = copy.state.get();
    if (!s.store.valid()) return fail(s.storeError ? s.storeError : EINVAL);
    if (!c || c->step.change != StepFacts::Change::Replace || !c->oldIn) return fail(EINVAL);
    const int code = storeHolds(s.store.get(), name, c->oldIn->fd.get(), c->name, c->oldHeld ? c->replaced.get() : -1,
                                c->old, c->mayLink, found);
    return code == 0 || fail(code);
}

bool CopySession::storeHas(const PreparedDelete& del, const std::string& name, InStore& found)
{
    const State& s = *state_;
    const PreparedDelete::State* d = del.state.get();
    if (!s.store.valid()) return fail(s.storeError ? s.storeError : EINVAL);
    if (!d || d->step.change != StepFacts::Change::Delete) return fail(EINVAL);
    const int dir = d->dir.valid() ? d->dir.get() : s.deletedFromFd.get();
    const int code = storeHolds(s.store.get(), name, dir, d->name, -1, d->old, true, found);
    return code == 0 || fail(code);
}

bool CopySession::keepInStore(PreparedCopy& copy, const std::string& name)
{
    const State& s = *state_;
    PreparedCopy::State* c = copy.state.get();
    if (!s.store.valid()) return fail(s.storeError ? s.storeError : EINVAL);
    if (!c || c->step.change != StepFacts::Change::Replace || !c->oldIn) return fail(EINVAL);
    const int code = keepInto(s.store.get(), name, c->oldIn->fd.get(), c->name, c->oldHeld ? c->replaced.get() : -1,
                              c->old, c->mayLink && c->old.st_dev == s.storeDevice);
    return code == 0 || fail(code);
}

bool CopySession::keepInStore(PreparedDelete& del, const std::string& name)
{
    State& s = *state_;
    PreparedDelete::State* d = del.state.get();
    if (!s.store.valid()) return fail(s.storeError ? s.storeError : EINVAL);
    if (!d || d->step.change != StepFacts::Change::Delete) return fail(EINVAL);
    // The delete's own directory, as the next delete may be in another.
    if (!d->dir.valid()) d->dir.reset(::fcntl(s.deletedFromFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!d->dir.valid()) return failWithErrno();
    // On the file system of the store, the delete is the move into it; the
    // move's directory in the store is on the disk before the move.
    if (d->old.st_dev == s.storeDevice) {
        if (const int code = makeStoreDirectoryFor(s.store.get(), name); code != 0) return fail(code);
        d->moveInto = name;
        return true;
    }
    const int code = keepInto(s.store.get(), name, d->dir.get(), d->name, -1, d->old, false);
    return code == 0 || fail(code);
}

bool CopySession::flushStore()
{
    const State& s = *state_;
    return !s.store.valid() || flushFileSystem(s.store.get()) || failWithErrno();
}

int CopySession::State::prepareRestore(PreparedCopy::State& s, const std::string& from, const std::string& to,
                                       const FileFacts& as, bool move)
{
    s.restoring = true;
    s.as = as;
    s.directory = std::string(directoryPart(to));
    s.name = std::string(namePart(to));
    s.mode = static_cast<mode_t>(as.mode & 07777);
    s.times[0] = {0, UTIME_OMIT};
    s.times[1] = {static_cast<time_t>(as.modified / 1000000000), as.modified % 1000000000};
    // Reached from the store's own directory, whose directories are too many
    // to hold open: the store is this user's alone.
    const std::string& sourceName = from;
    const DirectoryRef sourceDir = sourceDirectory("");
    if (!sourceDir) return errno;
    struct stat kept {};
    if (::fstatat(sourceDir->fd.get(), sourceName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    DirectoryRef dir = directory(s.directory);
    if (!dir) return errno;
    Reached through;
    const Look there = destinationIn(dir->fd.get(), s.name, root, &through);
    if (there.kind != EntryKind::Missing && there.code != 0) return static_cast<int>(there.code);
    if (!through.name.empty()) {
        // Written through the link, as the install wrote it.
        move = false;
        if (through.dir.valid()) {
            s.through = directoryOf(std::move(through.dir));
            dir = s.through;
        }
        s.name = through.name;
    }
    if (!s.through) s.target = dir;
    s.occupied = there.kind != EntryKind::Missing;
    // What it replaces is held, so that its blocks are not freed in the commit.
    if (s.occupied) s.replaced.reset(::openat(dir->fd.get(), s.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (move && kept.st_dev == dir->device) {
        // Its facts set first where they differ (a file kept as it was linked has them already).
        const FileFacts now = factsOf(kept);
        const bool right = now.mode == as.mode && now.modified == as.modified &&
                           (!root || (now.owner == as.owner && now.group == as.group));
        if (S_ISREG(kept.st_mode) && !right) {
            const Fd held{::openat(sourceDir->fd.get(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
            if (!held.valid() || !giveFacts(held.get(), as, root)) return errno;
        }
        s.moveFrom = sourceDir;
        s.moveName = sourceName;
        return 0;
    }
    if (S_ISLNK(kept.st_mode)) {
        // Made again beside its place at the commit.
        std::string target(static_cast<std::size_t>(kept.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(sourceDir->fd.get(), sourceName.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        target.resize(static_cast<std::size_t>(length));
        s.isLink = true;
        s.linkTarget = std::move(target);
        return 0;
    }
    if (S_ISFIFO(kept.st_mode)) {
        s.isLink = s.isFifo = true;
        return 0;
    }
    if (!S_ISREG(kept.st_mode)) return EINVAL;
    Fd in{::openat(sourceDir->fd.get(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return errno;
    s.bytes = static_cast<std::uint64_t>(st.st_size);
    if (!s.file.create(dir, s.name, s.mode & 0777)) {
        const int code = errno;
        // As the install wrote it: where the directory refuses new entries, the file itself.
        if (!newEntriesRefused(code) || there.kind != EntryKind::File) return code;
        s.inPlace.reset(::openat(dir->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!s.inPlace.valid()) return code;
        s.source.reset(in.release());
        return 0;
    }
    s.device = dir->device;
    if (!copyContent(in.get(), s.file.fd(), st) || !giveFacts(s.file.fd(), as, root)) return errno;
    return 0;
}

bool CopySession::State::commitMove(PreparedCopy::State& s, const DirectoryRef& target)
{
    if (::renameat(s.moveFrom->fd.get(), s.moveName.c_str(), target->fd.get(), s.name.c_str()) == 0) {
        unflushed.emplace(s.directory, target->device);
        moved = true;
        holdReplacedOf(s);
        return true;
    }
    const int code = errno;
    // Copied after all: beside it, or in place where the directory refuses new entries.
    if (code != EXDEV && !newEntriesRefused(code)) return fail(code);
    return copyBackNow(s, target);
}

bool CopySession::State::commitLink(PreparedCopy::State& s, const DirectoryRef& target)
{
    const int dir = target->fd.get();
    const std::string temporary = ".vendix-" + s.name + ".link";
    (void)::unlinkat(dir, temporary.c_str(), 0);
    const int made = s.isFifo ? ::mkfifoat(dir, temporary.c_str(), s.mode)
                              : ::symlinkat(s.linkTarget.c_str(), dir, temporary.c_str());
    if (made != 0) return failWithErrno();
    if (::renameat(dir, temporary.c_str(), dir, s.name.c_str()) != 0) {
        const int code = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        return fail(code);
    }
    unflushed.emplace(s.directory, target->device);
    holdReplacedOf(s);
    return true;
}

bool CopySession::State::copyBackNow(PreparedCopy::State& s, const DirectoryRef& target)
{
    const Fd in{::openat(s.moveFrom->fd.get(), s.moveName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return failWithErrno();
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    PendingFile file;
    if (!file.create(target, s.name, s.mode & 0777)) {
        const int refused = errno;
        if (!newEntriesRefused(refused)) return fail(refused);
        // The file itself, flushed: a kill midway may leave it torn, as the install's own in-place write may.
        const Fd out{::openat(target->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat there {};
        if (!out.valid()) return fail(errno == ENOENT ? refused : errno);
        if (::fstat(out.get(), &there) != 0) return failWithErrno();
        if (!S_ISREG(there.st_mode)) return fail(refused);
        const bool written = ::ftruncate(out.get(), 0) == 0 && copyContent(in.get(), out.get(), st) &&
                             giveFacts(out.get(), s.as, root) && ::fdatasync(out.get()) == 0;
        return written || failWithErrno();
    }
    if (!copyContent(in.get(), file.fd(), st) || !giveFacts(file.fd(), s.as, root) || ::fdatasync(file.fd()) != 0 ||
        !file.commit(target->fd.get(), s.name.c_str(), true, s.occupied))
        return failWithErrno();
    unflushed.emplace(s.directory, target->device);
    holdReplacedOf(s);
    return true;
}

PreparedCopy CopySession::prepareRestore(const std::string& sourceEntry, const std::string& destinationEntry,
                                         const FileFacts& as, bool move)
{
    PreparedCopy copy;
    copy.state = std::make_unique<PreparedCopy::State>();
    copy.state->error = state_->prepareRestore(*copy.state, toNative(sourceEntry), toNative(destinationEntry), as, move);
    if (copy.state->error != 0) copy.state->file.drop();
    return copy;
}

bool CopySession::removeFile(const std::string& entry)
{
    if (deleteFile(entry)) return true;
    const std::uint32_t code = lastError();
    return code == ENOENT || code == ENOTDIR || fail(static_cast<int>(code));
}

bool CopySession::removeDirectory(const std::string& entry, bool& left)
{
    left = false;
    const std::string native = toNative(entry);
    const std::string parentEntry{directoryPart(native)};
    const DirectoryRef parent = state_->directory(parentEntry);
    if (!parent) return errno == ENOENT || errno == ENOTDIR || failWithErrno();
    if (::unlinkat(parent->fd.get(), std::string(namePart(native)).c_str(), AT_REMOVEDIR) == 0) {
        // Its own flush is no longer needed: its parent's holds its going.
        state_->unflushed.erase(native);
        state_->unflushed.emplace(parentEntry, parent->device);
        return true;
    }
    left = errno == ENOTEMPTY || errno == EEXIST;
    return errno == ENOENT || left || errno == ENOTDIR || failWithErrno();
}

void CopySession::removeLeftover(const std::string& entry)
{
    const std::string native = toNative(entry);
    if (const DirectoryRef dir = state_->directory(std::string(directoryPart(native))))
        removeLeftoverOf(dir->fd.get(), std::string(namePart(native)));
}

bool CopySession::destinationFacts(const std::string& entry, FileFacts& facts)
{
    facts = FileFacts{};
    const std::string native = toNative(entry);
    const DirectoryRef dir = state_->directory(std::string(directoryPart(native)));
    if (!dir) return errno == ENOENT || errno == ENOTDIR || failWithErrno();
    const std::string name{namePart(native)};
    struct stat st {};
    if (::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || failWithErrno();
    // A link to a regular file is what a copy writes through: the file is seen.
    Reached through;
    if (S_ISLNK(st.st_mode) && destinationIn(dir->fd.get(), name, state_->root, &through).kind == EntryKind::File &&
        !through.name.empty())
        st = through.st;
    facts = factsOf(st);
    return true;
}

bool CopySession::holdsSource(const std::string& sourceEntry, const std::string& destinationEntry)
{
    const std::string from = toNative(sourceEntry), to = toNative(destinationEntry);
    const DirectoryRef sourceDir = state_->sourceDirectory("");
    const DirectoryRef dir = state_->directory(std::string(directoryPart(to)));
    if (!sourceDir || !dir) return false;
    const Fd there{openForComparing(dir->fd.get(), std::string(namePart(to)).c_str())};
    const Fd held{openForComparing(sourceDir->fd.get(), from.c_str())};
    struct stat a {}, b {};
    if (!there.valid() || !held.valid() || ::fstat(there.get(), &a) != 0 || ::fstat(held.get(), &b) != 0 ||
        !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
        return false;
    return holdTheSameBytes(there.get(), held.get(), static_cast<std::uint64_t>(a.st_size));
}

void CopySession::holdReplaced()
{
    State& s = *state_;
    const long soft = raiseOpenFileLimit(static_cast<long>(kWantedDescriptors));
    s.heldBudget = std::max(32L, (soft - openDescriptors() - kSpareDescriptors) / 2);
    s.holding = true;
}

void CopySession::letGoOfReplaced() { letGoOf(state_->held, true); }

bool copyFile(const std::string& source, const std::string& destination, bool failIfExists)
{
    const std::string from = toNative(source), to = toNative(destination);
    CopySession session(parentOf(from), parentOf(to));
    for (bool compare = true;; compare = false) {
        PreparedCopy copy = session.prepare(baseName(from), baseName(to), failIfExists, compare);
        PreparedCopy* const batch[] = {&copy};
        session.flush(batch, 1);
        if (session.commit(copy)) return session.flushDirectories();
        if (!copy.stale()) return false;
    }
}

}  // namespace platform

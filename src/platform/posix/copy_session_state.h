#pragma once
// The copy engine's state on POSIX, which its parts share: the copies, the
// deletes, the store of kept files and the files given back. Only the
// engine's own files include it.

#include "platform/fs.h"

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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace posix {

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
bool flushFileSystem(int fd);

// The facts a given-back file had: its bits, its time, and as root its owner.
bool giveFacts(int fd, const FileFacts& as, bool root);

// Keeps `dir` open for `entry` beside those a prepared copy still holds; once
// there are many, one that no copy holds goes (lists go through their
// directories in order, so the first is the likeliest done with). The one
// already there wins a race.
DirectoryRef cacheDirectory(std::map<std::string, DirectoryRef>& cache, const std::string& entry, DirectoryRef dir);

DirectoryRef directoryOf(Fd fd);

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

}  // namespace posix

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
    bool wasThere = false;  // anything was: the copy replaces it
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
    bool shared = false;  // its content shares the source's blocks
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

struct PreparedDelete::State {
    int error = 0;
    Fd dir;
    std::string directory;  // the entry of `dir`
    std::string name;
    struct stat old {};
    StepFacts step;
    std::string moveInto;  // its name in the store, where the delete moves it there
};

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

}  // namespace platform

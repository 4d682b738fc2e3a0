// The copy engine: each copy prepared as a file without a name (or under its
// temporary name) beside its destination, flushed, then put in place.

#include "platform/posix/copy_session_state.h"

#include "platform/posix/copy_bytes.h"

#include <atomic>
#include <thread>
#include <utility>

#include <sys/vfs.h>

namespace platform {

namespace posix {

bool flushFileSystem(int fd) { return ::syncfs(fd) == 0; }

bool giveFacts(int fd, const FileFacts& as, bool root)
{
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(as.modified / 1000000000), as.modified % 1000000000}};
    if (root && ::fchown(fd, as.owner, as.group) != 0) return false;
    return ::fchmod(fd, static_cast<mode_t>(as.mode)) == 0 && ::futimens(fd, times) == 0;
}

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

}  // namespace posix

namespace {

bool writeInPlaceFrom(PreparedCopy::State& s)
{
    const int out = s.inPlace.get();
    struct stat st {};
    if (::fstat(s.source.get(), &st) != 0 || ::ftruncate(out, 0) != 0 || !copyContent(s.source.get(), out, st))
        return false;
    if (s.restoring) {
        if (!giveFacts(out, s.as, ::geteuid() == 0)) return false;
    } else {
        // A file someone else owns keeps its bits: only the owner may change them.
        (void)::fchmod(out, s.mode);
        (void)::futimens(out, s.times);
    }
    return ::fdatasync(out) == 0;
}

}  // namespace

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
bool PreparedCopy::leftAlone() const { return state && state->same; }
bool PreparedCopy::replacedSomething() const { return state && state->wasThere; }
bool PreparedCopy::needsFlush() const
{
    const State* s = state.get();
    // An in-place write's kept file and journal line reach the disk with the store's flush.
    return s && s->error == 0 && !s->same && !s->moveFrom && !s->isLink &&
           (!s->inPlace.valid() || s->step.change != StepFacts::Change::None);
}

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

bool CopySession::flushesCommitEverything() const
{
    const Fd root{state_->destinations.openDirectory("")};
    return root.valid() && syncfsCommitsEverything(root.get());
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
    s.wasThere = destination.kind != EntryKind::Missing;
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
    if (!copyContent(in.get(), out, st, &s.shared)) return errno;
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
    // A copy that shares the source's blocks has no data of its own to write.
    if (s && s->error == 0 && !s->inPlace.valid() && !s->same && !s->moveFrom && !s->isLink && !s->shared)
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
    state_->unflushed.try_emplace(parentEntry, parent->device);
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
    else state_->unflushed.try_emplace(s->directory, target->device);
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

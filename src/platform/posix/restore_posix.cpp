// Files given back by the copy engine from a store of kept files: copied,
// moved or made again, with the facts they had.

#include "platform/posix/copy_session_state.h"

#include "platform/posix/copy_bytes.h"

namespace platform {

// Gathers in `s` what the commit needs and returns 0 or an errno value; the destination itself is
// not changed here. On success `s` holds one of four forms: a source to rename (`moveFrom`,
// `moveName`), a link or FIFO to make, a finished pending file, or an open destination with its
// source for a write in place. A move across devices falls through to the copying branches.
int CopySession::State::prepareRestore(PreparedCopy::State& s, const std::string& from, const std::string& to,
                                       const FileFacts& as, bool move)
{
    s.restoring = true;
    s.as = as;
    s.directory = std::string(directoryPart(to));
    s.name = std::string(namePart(to));
    s.mode = static_cast<mode_t>(as.mode & 07777);  // what a file made anew is made with; giveFacts sets the rest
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
        // Without a directory in `through`, `dir` stays as it is and just the name changes;
        // `s.through` then stays empty and `s.target` is set below.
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
    // A rename works within one file system, so a differing device number leaves the move to the
    // copying code below.
    if (move && kept.st_dev == dir->device) {
        // Its facts set first where they differ (a file kept as it was linked has them already).
        const FileFacts now = factsOf(kept);
        // Owner and group count for root alone: with equal mode and time but another group, root
        // sets the facts again, while anyone else takes the file as right.
        const bool right = now.mode == as.mode && now.modified == as.modified &&
                           (!root || (now.owner == as.owner && now.group == as.group));
        if (S_ISREG(kept.st_mode) && !right) {
            const Fd held{::openat(sourceDir->fd.get(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
            if (!held.valid() || !giveFacts(held.get(), as, root)) return errno;
        }
        // Nothing is renamed yet: commitMove does that, so the store keeps its file if the commit
        // is not reached.
        s.moveFrom = sourceDir;
        s.moveName = sourceName;
        return 0;
    }
    if (S_ISLNK(kept.st_mode)) {
        // Made again beside its place at the commit.
        std::string target(static_cast<std::size_t>(kept.st_size) + 1, '\0');
        // readlinkat writes no terminator and returns the length: a target of 5 bytes gets room
        // for 6 and is cut back to 5.
        const ssize_t length = ::readlinkat(sourceDir->fd.get(), sourceName.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        target.resize(static_cast<std::size_t>(length));
        s.isLink = true;
        s.linkTarget = std::move(target);
        return 0;
    }
    if (S_ISFIFO(kept.st_mode)) {
        // A FIFO takes the link's way through the commit; `isFifo` then makes commitLink call
        // mkfifoat in place of symlinkat.
        s.isLink = s.isFifo = true;
        return 0;
    }
    // Directories, devices and sockets cannot be copied as bytes and end here.
    if (!S_ISREG(kept.st_mode)) return EINVAL;
    Fd in{::openat(sourceDir->fd.get(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return errno;
    s.bytes = static_cast<std::uint64_t>(st.st_size);
    if (!s.file.create(dir, s.name, s.mode & 0777)) {
        // Kept before the next openat can overwrite errno, so that a failure to open the file in
        // place still reports why the directory refused.
        const int code = errno;
        // As the install wrote it: where the directory refuses new entries, the file itself.
        if (!newEntriesRefused(code) || there.kind != EntryKind::File) return code;
        // Opened without O_TRUNC, so the old bytes are still there after preparing; `s.source`
        // takes over the open source for the later write.
        s.inPlace.reset(::openat(dir->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!s.inPlace.valid()) return code;
        s.source.reset(in.release());
        return 0;
    }
    s.device = dir->device;
    // Facts come after the bytes, because writing would change the modification time again.
    if (!copyContent(in.get(), s.file.fd(), st) || !giveFacts(s.file.fd(), as, root)) return errno;
    return 0;
}

// Renames the stored file over the destination, or copies it where the rename is refused in a way
// a copy can get round.
bool CopySession::State::commitMove(PreparedCopy::State& s, const DirectoryRef& target)
{
    if (::renameat(s.moveFrom->fd.get(), s.moveName.c_str(), target->fd.get(), s.name.c_str()) == 0) {
        // try_emplace keeps an entry already there, so many files restored into one directory
        // leave a single entry to flush.
        unflushed.try_emplace(s.directory, target->device);
        moved = true;
        holdReplacedOf(s);
        return true;
    }
    // EXDEV can come even with equal device numbers, as between two mounts of one file system;
    // ENOENT, for one, fails at once.
    const int code = errno;
    // Copied after all: beside it, or in place where the directory refuses new entries.
    if (code != EXDEV && !newEntriesRefused(code)) return fail(code);
    return copyBackNow(s, target);
}

// Neither symlinkat nor mkfifoat replaces an existing name, so the entry is made under a temporary
// name in the same directory and renamed over the destination in one step.
bool CopySession::State::commitLink(PreparedCopy::State& s, const DirectoryRef& target)
{
    const int dir = target->fd.get();
    // For `lib` this gives `.vendix-lib.link`; one left there earlier is removed first, or making
    // it would fail with EEXIST.
    const std::string temporary = ".vendix-" + s.name + ".link";
    (void)::unlinkat(dir, temporary.c_str(), 0);
    const int made = s.isFifo ? ::mkfifoat(dir, temporary.c_str(), s.mode)
                              : ::symlinkat(s.linkTarget.c_str(), dir, temporary.c_str());
    if (made != 0) return failWithErrno();
    if (::renameat(dir, temporary.c_str(), dir, s.name.c_str()) != 0) {
        // Saved before the clean-up, whose unlinkat may set errno itself.
        const int code = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        return fail(code);
    }
    unflushed.try_emplace(s.directory, target->device);
    holdReplacedOf(s);
    return true;
}

// Does preparing and committing in one go for a move that could not be a rename. The source stays
// in the store, and `moved` is not set here.
bool CopySession::State::copyBackNow(PreparedCopy::State& s, const DirectoryRef& target)
{
    const Fd in{::openat(s.moveFrom->fd.get(), s.moveName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return failWithErrno();
    // O_NONBLOCK lets a FIFO open without waiting for a writer; this check then turns it away.
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    PendingFile file;
    if (!file.create(target, s.name, s.mode & 0777)) {
        const int refused = errno;
        if (!newEntriesRefused(refused)) return fail(refused);
        // The file itself, flushed: a kill midway may leave it torn, as the install's own in-place write may.
        const Fd out{::openat(target->fd.get(), s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat there {};
        // With no file there to write into, the directory's refusal is the true cause and is
        // reported instead of ENOENT.
        if (!out.valid()) return fail(errno == ENOENT ? refused : errno);
        if (::fstat(out.get(), &there) != 0) return failWithErrno();
        if (!S_ISREG(there.st_mode)) return fail(refused);
        // The steps stop at the first failure, and truncation waits until the file is known to be
        // regular.
        const bool written = ::ftruncate(out.get(), 0) == 0 && copyContent(in.get(), out.get(), st) &&
                             giveFacts(out.get(), s.as, root) && ::fdatasync(out.get()) == 0;
        // The directory entry is unchanged and the old file is itself overwritten, so there is no
        // directory to note for flushing and nothing replaced to hold.
        return written || failWithErrno();
    }
    // The bytes are flushed before commit gives the file its name, so a crash cannot leave the
    // name on unwritten content. On failure the destructor of `file` removes any temporary name.
    if (!copyContent(in.get(), file.fd(), st) || !giveFacts(file.fd(), s.as, root) || ::fdatasync(file.fd()) != 0 ||
        !file.commit(target->fd.get(), s.name.c_str(), true, s.occupied))
        return failWithErrno();
    unflushed.try_emplace(s.directory, target->device);
    holdReplacedOf(s);
    return true;
}

// A failure is reported through `error` in the returned state, and the pending file is dropped at
// once rather than when the result is destroyed.
PreparedCopy CopySession::prepareRestore(const std::string& sourceEntry, const std::string& destinationEntry,
                                         const FileFacts& as, bool move)
{
    PreparedCopy copy;
    copy.state = std::make_unique<PreparedCopy::State>();
    copy.state->error = state_->prepareRestore(*copy.state, toNative(sourceEntry), toNative(destinationEntry), as, move);
    if (copy.state->error != 0) copy.state->file.drop();
    return copy;
}

// Looks at the first temporary slot alone and does nothing where the directory cannot be opened.
void CopySession::removeLeftover(const std::string& entry)
{
    const std::string native = toNative(entry);
    if (const DirectoryRef dir = state_->directory(std::string(directoryPart(native))))
        removeLeftoverOf(dir->fd.get(), std::string(namePart(native)));
}

// A missing destination or parent directory is a success with default facts; other errors return
// false.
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
    // A link that does not lead to a regular file, such as a dangling one, keeps the facts of the
    // link itself.
    if (S_ISLNK(st.st_mode) && destinationIn(dir->fd.get(), name, state_->root, &through).kind == EntryKind::File &&
        !through.name.empty())
        st = through.st;
    facts = factsOf(st);
    return true;
}

// Compares content alone, not mode, time or owner. Unequal sizes settle it without reading, and
// whatever cannot be opened or is not a regular file counts as different.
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

// Turns on holding of replaced files. The budget is half the descriptors left after those open and
// the spare ones, but at least 32: 1000 left give 500, 40 left give 32.
void CopySession::holdReplaced()
{
    State& s = *state_;
    const long soft = raiseOpenFileLimit(static_cast<long>(kWantedDescriptors));
    s.heldBudget = std::max(32L, (soft - openDescriptors() - kSpareDescriptors) / 2);
    s.holding = true;
}

// From 64 held files on, a separate process closes them if it can be made; fewer are closed on
// threads before this returns. Either way `held` ends up empty.
void CopySession::letGoOfReplaced() { letGoOf(state_->held, true); }

}  // namespace platform

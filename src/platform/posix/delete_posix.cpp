// The copy engine's deletes: a file looked at and refused first, then deleted
// or moved into the store of kept files; and the undo's removals.

#include "platform/posix/copy_session_state.h"

namespace platform {

// Deletes run in two steps: a prepare looks at the file and records a refusal or its old facts,
// and a commit then removes the name or moves the file into the store. Both steps work through one
// directory descriptor kept in the session, so a run of files in one directory needs one walk.
// Each name removed marks its directory in `unflushed`, for the flush that comes later. The undo's
// removals count a file or directory that is already gone as success.
PreparedDelete::PreparedDelete() = default;
PreparedDelete::~PreparedDelete() = default;
PreparedDelete::PreparedDelete(PreparedDelete&&) noexcept = default;
PreparedDelete& PreparedDelete::operator=(PreparedDelete&&) noexcept = default;
bool PreparedDelete::ok() const { return state && state->error == 0; }
std::uint32_t PreparedDelete::error() const { return state ? static_cast<std::uint32_t>(state->error) : EINVAL; }
const StepFacts& PreparedDelete::step() const
{
    // Static, so that the reference returned for an object without state stays valid after the
    // call.
    static const StepFacts none;
    return state ? state->step : none;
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
            // Taken before the reset below, whose close may change errno.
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
    // Without a store the look is enough. A store that failed to open still gets the facts, as
    // `storeError` is then not 0.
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
    // A delete without a descriptor of its own relies on the session's, so it must be committed
    // before a prepare moves that to another directory.
    const int dir = d->dir.valid() ? d->dir.get() : s.deletedFromFd.get();
    const auto gone = [&] {
        s.unflushed.try_emplace(d->directory, s.deletedFromDevice);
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

bool CopySession::removeFile(const std::string& entry)
{
    if (deleteFile(entry)) return true;
    const std::uint32_t code = lastError();
    // The code is read back from the failed delete; any but these two is recorded again and
    // returns false.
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
        state_->unflushed.try_emplace(parentEntry, parent->device);
        return true;
    }
    // POSIX allows either code for a directory that still has entries. That returns true with
    // `left` set, so the caller can tell it from one removed.
    left = errno == ENOTEMPTY || errno == EEXIST;
    return errno == ENOENT || left || errno == ENOTDIR || failWithErrno();
}

}  // namespace platform

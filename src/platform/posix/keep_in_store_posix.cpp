// What the copy engine keeps of the files its steps replace or delete, in
// the store it is given: the names asked about, and each file linked or copied there.

#include "platform/posix/copy_session_state.h"

namespace platform {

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

// Where every directory is items of one tree (Btrfs), 256 of them spread
// the links over its leaves, each copied again at every commit: 10,000 files
// kept over an existing copy took 1.64 s so, 1.37 in one directory. On
// ext4 the directories let the links go in parallel (0.31 s where 0.39).
bool CopySession::storeHasDirectories() const
{
    return state_->store.valid() && !directoriesShareOneTree(state_->store.get());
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

}  // namespace platform

// What the copy engine keeps on Win32 of the files its steps replace or
// delete, in the store it is given: linked there where it may, else copied.

#include "platform/win32/copy_session_state_win32.h"

namespace platform {

namespace win32 {

HANDLE heldOrOpened(const Handle& held, const std::string& path, Handle& opened)
{
    if (held.valid()) return held.get();
    opened = win32::openAsItself(path, GENERIC_READ);
    return opened.get();
}

DWORD copiedIntoStore(const Handle& held, const std::string& path, const FileFacts& facts, const std::string& kept)
{
    if (facts.kind != EntryKind::File) return ERROR_NOT_SUPPORTED;  // a link, a device
    Handle opened;
    const HANDLE old = heldOrOpened(held, path, opened);
    if (old == INVALID_HANDLE_VALUE) return ::GetLastError();
    Handle copy;
    DWORD code = win32::copyInto(old, kept, copy);
    if (code == 0 && !(::FlushFileBuffers(copy.get()) && copy.close())) {
        code = ::GetLastError();
        copy.close();
        ::DeleteFileA(kept.c_str());
    }
    return code;
}

}  // namespace win32

// What a copy over the file at its destination changes: that file's facts,
// as the store may keep it. Something is there, whatever its facts say: an
// undo never takes it for the install's.
void CopySession::State::noteOld(PreparedCopy::State& s, bool mayLink)
{
    s.step.change = StepFacts::Change::Replace;
    s.step.before = FileFacts{};
    s.step.before.kind = EntryKind::Other;
    Handle old = win32::openAsItself(s.destination, GENERIC_READ);
    const bool readable = old.valid();
    if (!readable) old = win32::openAsItself(s.destination, FILE_READ_ATTRIBUTES);
    if (!old.valid() || !win32::factsOf(old.get(), s.step.before)) s.oldError = ::GetLastError();
    // A file with other names too may be written through them: only a copy keeps its bytes.
    s.mayLink = mayLink && old.valid() && s.step.before.device == storeVolume && linksOf(old.get()) == 1;
    if (readable && s.oldError == 0) s.old = std::move(old);
}

// How the store's `name` stands for keeping the open file `old`; the file
// itself, linked there, counts as the same only where `mayShare`: it will
// not be written. 0 or the code.
DWORD CopySession::State::inStore(const std::string& name, HANDLE old, const FileFacts& facts, bool mayShare,
                                  InStore& found) const
{
    found = InStore::Taken;
    const Handle there = win32::openAsItself(keptPath(name), GENERIC_READ);
    if (!there.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) found = InStore::Free;
        // Being written by another thread: taken.
        return found == InStore::Free || code == ERROR_SHARING_VIOLATION ? 0 : code;
    }
    FileFacts seen;
    if (!win32::factsOf(there.get(), seen) || seen.kind != EntryKind::File || seen.size != facts.size) return 0;
    if (seen.device == facts.device && seen.inode == facts.inode) {
        if (mayShare) found = InStore::Same;
        return 0;
    }
    if (sameBytesFromStart(there.get(), old, facts.size)) found = InStore::Same;
    return 0;
}

// Written in place after all, the old file is no longer what its link in the
// store keeps: a copy is kept in its place, or nothing.
void CopySession::State::keepCopyInstead(PreparedCopy::State& s)
{
    const std::string kept = keptPath(s.keptName);
    ::DeleteFileA(kept.c_str());
    s.keptLinked = false;
    const Handle old = win32::openAsItself(s.destination, GENERIC_READ);
    Handle copy;
    if (!old.valid() || win32::copyInto(old.get(), kept, copy) != 0) return;
    if (!::FlushFileBuffers(copy.get())) {
        copy.close();
        ::DeleteFileA(kept.c_str());
    }
}

bool CopySession::useStore(const std::string& storeDir)
{
    State& s = *state_;
    s.keeping = true;
    s.store = storeDir;
    s.storeReached = false;
    const Handle store = win32::openAsItself(storeDir, FILE_READ_ATTRIBUTES);
    FileFacts facts;
    if (!store.valid() || !win32::factsOf(store.get(), facts)) {
        s.storeError = ::GetLastError();
        return fail(s.storeError);
    }
    if (facts.kind != EntryKind::Directory) {
        s.storeError = ERROR_DIRECTORY;
        return fail(s.storeError);
    }
    s.storeVolume = facts.device;
    s.storeReached = true;
    return true;
}

bool CopySession::storeHas(const PreparedCopy& copy, const std::string& name, InStore& found)
{
    const State& s = *state_;
    const PreparedCopy::State* c = copy.state.get();
    if (!s.storeReached) return fail(s.storeError ? s.storeError : ERROR_INVALID_PARAMETER);
    if (!c || c->step.change != StepFacts::Change::Replace) return fail(ERROR_INVALID_PARAMETER);
    if (c->oldError != 0) return fail(c->oldError);
    if (c->step.before.kind != EntryKind::File) return fail(ERROR_NOT_SUPPORTED);  // a link, a device
    Handle opened;
    const HANDLE old = win32::heldOrOpened(c->old, c->destination, opened);
    if (old == INVALID_HANDLE_VALUE) return failWithLastError();
    const DWORD code = s.inStore(name, old, c->step.before, c->mayLink, found);
    return code == 0 || fail(code);
}

bool CopySession::storeHas(const PreparedDelete& del, const std::string& name, InStore& found)
{
    const State& s = *state_;
    const PreparedDelete::State* d = del.state.get();
    if (!s.storeReached) return fail(s.storeError ? s.storeError : ERROR_INVALID_PARAMETER);
    if (!d || d->step.change != StepFacts::Change::Delete) return fail(ERROR_INVALID_PARAMETER);
    Handle opened;
    const HANDLE old = win32::heldOrOpened(d->old, d->path, opened);
    if (old == INVALID_HANDLE_VALUE) return failWithLastError();
    const DWORD code = s.inStore(name, old, d->step.before, true, found);
    return code == 0 || fail(code);
}

bool CopySession::keepInStore(PreparedCopy& copy, const std::string& name)
{
    const State& s = *state_;
    PreparedCopy::State* c = copy.state.get();
    if (!s.storeReached) return fail(s.storeError ? s.storeError : ERROR_INVALID_PARAMETER);
    if (!c || c->step.change != StepFacts::Change::Replace) return fail(ERROR_INVALID_PARAMETER);
    if (c->oldError != 0) return fail(c->oldError);
    if (c->step.before.kind != EntryKind::File) return fail(ERROR_NOT_SUPPORTED);
    const std::string kept = s.keptPath(name);
    c->keptLinked = c->mayLink && ::CreateHardLinkA(kept.c_str(), c->destination.c_str(), nullptr);
    if (!c->keptLinked) {
        Handle opened;
        const HANDLE old = win32::heldOrOpened(c->old, c->destination, opened);
        if (old == INVALID_HANDLE_VALUE) return failWithLastError();
        if (const DWORD code = win32::copyInto(old, kept, c->keptCopy); code != 0) return fail(code);
    }
    c->old.close();
    c->keptName = name;
    return true;
}

bool CopySession::keepInStore(PreparedDelete& del, const std::string& name)
{
    const State& s = *state_;
    PreparedDelete::State* d = del.state.get();
    if (!s.storeReached) return fail(s.storeError ? s.storeError : ERROR_INVALID_PARAMETER);
    if (!d || d->step.change != StepFacts::Change::Delete) return fail(ERROR_INVALID_PARAMETER);
    // On the store's volume the delete is the move into it, a link moved as itself.
    if (d->step.before.device == s.storeVolume) {
        d->moveInto = name;
        d->old.close();
        return true;
    }
    const DWORD code = copiedIntoStore(d->old, d->path, d->step.before, s.keptPath(name));
    d->old.close();
    return code == 0 || fail(code);
}

// Each kept copy was flushed as it was made, or is with the copy it keeps for.
bool CopySession::flushStore() { return true; }

}  // namespace platform

// Files given back by the copy engine on Win32 from a store of kept files:
// moved back, or copied, with the time and attributes they had.

#include "platform/win32/copy_session_state_win32.h"

namespace platform {

// The kept file moved back over its destination, or where that cannot be, copied.
bool CopySession::State::moveBack(PreparedCopy::State& s)
{
    if (::MoveFileExA(s.source.c_str(), s.destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = ::GetLastError();
    // Left in the store as it was, for a copy now and a delete later.
    if (s.as.mode & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesA(s.source.c_str(), withoutReadOnly(s.as.mode));
    if (code != ERROR_NOT_SAME_DEVICE && !win32::inPlaceMayHelp(code)) return fail(code);
    s.moving = false;
    if (const DWORD copied = prepareRestoreCopy(s); copied != 0) return fail(copied);
    if (!s.inPlace.valid() && !::FlushFileBuffers(s.file.handle())) return failWithLastError();
    return commitPrepared(s);
}

DWORD CopySession::State::prepareRestore(PreparedCopy::State& s, bool move)
{
    s.restoring = true;
    s.given = win32::basicInfoOf(s.as);
    bool throughLink = false;
    win32::destinationAt(s.destination, throughLink);
    if (throughLink) {
        // Written through the link, as the install wrote it.
        s.destination = win32::finalPath(s.destination);
        move = false;
    }
    if (!move) return prepareRestoreCopy(s);
    // Its time and attributes set first.
    if (s.as.kind == EntryKind::File) {
        const Handle kept = win32::openAsItself(s.source, FILE_WRITE_ATTRIBUTES);
        if (!kept.valid() || !win32::giveBasicInfo(kept.get(), s.given)) return ::GetLastError();
    }
    s.moving = true;
    return 0;
}

// Written beside the destination under its temporary name, to be flushed and
// moved over it; where that is refused, the file there written in place, as
// the install wrote it. A kept link is only ever moved back.
DWORD CopySession::State::prepareRestoreCopy(PreparedCopy::State& s)
{
    Handle kept{::CreateFileA(s.source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    FileFacts facts;
    if (!kept.valid() || !win32::factsOf(kept.get(), facts)) return ::GetLastError();
    if (facts.kind != EntryKind::File) return ERROR_NOT_SUPPORTED;
    if (!s.file.create(directoryOf(s.destination), nameOf(s.destination))) {
        const DWORD code = ::GetLastError();
        if (!win32::inPlaceMayHelp(code)) return code;
        s.inPlace = win32::openToOverwrite(s.destination);
        if (!s.inPlace.valid()) return code;
        s.from = std::move(kept);
        return 0;
    }
    if (!win32::copyContent(kept.get(), s.file.handle(), s.bytes) || !win32::giveBasicInfo(s.file.handle(), s.given))
        return ::GetLastError();
    return 0;
}

PreparedCopy CopySession::prepareRestore(const std::string& sourceEntry, const std::string& destinationEntry,
                                         const FileFacts& as, bool move)
{
    PreparedCopy copy;
    copy.state = std::make_unique<PreparedCopy::State>();
    PreparedCopy::State& s = *copy.state;
    s.sourceEntry = sourceEntry;
    s.destinationEntry = destinationEntry;
    s.source = win32::joinedPath(state_->sourceDir, sourceEntry);
    s.destination = win32::joinedPath(state_->destinationDir, destinationEntry);
    s.as = as;
    s.error = state_->prepareRestore(s, move);
    if (s.error != 0) s.file.discard();
    return copy;
}

bool CopySession::removeDirectory(const std::string& entry, bool& left)
{
    left = false;
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::missing(::GetLastError()) || failWithLastError();
    // A file or a link in its place is not what the install made.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    if (::RemoveDirectoryA(path.c_str())) return true;
    const DWORD code = ::GetLastError();
    left = code == ERROR_DIR_NOT_EMPTY;
    return left || win32::missing(code) || fail(code);
}

void CopySession::removeLeftover(const std::string& entry)
{
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    const std::size_t at = path.find_last_of("\\/");
    if (at != std::string::npos) win32::removeLeftoverOf(path.substr(0, at + 1), path.substr(at + 1));
}

bool CopySession::destinationFacts(const std::string& entry, FileFacts& facts)
{
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    if (!factsAt(path, facts)) return false;
    // A link to a regular file is what a copy writes through: the file is seen.
    bool throughLink = false;
    if (facts.kind == EntryKind::Other && win32::destinationAt(path, throughLink).kind == EntryKind::File && throughLink)
        return factsAt(win32::finalPath(path), facts);
    return true;
}

bool CopySession::holdsSource(const std::string& sourceEntry, const std::string& destinationEntry)
{
    return win32::holdsCopyOf(win32::joinedPath(state_->sourceDir, sourceEntry),
                              win32::joinedPath(state_->destinationDir, destinationEntry));
}

// The system frees a replaced file's blocks without the mover waiting.
void CopySession::holdReplaced() {}
void CopySession::letGoOfReplaced() {}

}  // namespace platform

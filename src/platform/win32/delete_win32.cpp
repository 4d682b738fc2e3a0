// The copy engine's deletes on Win32: a file looked at and refused first,
// then deleted or moved into the store of kept files; and the undo's removals.

#include "platform/win32/copy_session_state_win32.h"

namespace platform {

PreparedDelete::PreparedDelete() = default;
PreparedDelete::~PreparedDelete() = default;
PreparedDelete::PreparedDelete(PreparedDelete&&) noexcept = default;
PreparedDelete& PreparedDelete::operator=(PreparedDelete&&) noexcept = default;
bool PreparedDelete::ok() const { return state && state->error == 0; }
std::uint32_t PreparedDelete::error() const { return state ? state->error : ERROR_INVALID_PARAMETER; }
const StepFacts& PreparedDelete::step() const
{
    static const StepFacts none;
    return state ? state->step : none;
}

PreparedDelete CopySession::prepareDelete(const std::string& entry)
{
    PreparedDelete del;
    del.state = std::make_unique<PreparedDelete::State>();
    PreparedDelete::State& d = *del.state;
    d.path = win32::joinedPath(state_->destinationDir, entry);
    const Look look = win32::lookBeneath(state_->destinationTree, entry, false);
    if (look.kind == EntryKind::Missing) d.error = look.code ? look.code : ERROR_FILE_NOT_FOUND;
    else if (deleteRefused(look)) d.error = ERROR_ACCESS_DENIED;
    if (d.error != 0 || !state_->keeping) return del;
    Handle old = win32::openAsItself(d.path, GENERIC_READ);
    const bool readable = old.valid();
    if (!readable) old = win32::openAsItself(d.path, FILE_READ_ATTRIBUTES);
    if (!old.valid() || !win32::factsOf(old.get(), d.step.before)) {
        d.error = ::GetLastError();
        return del;
    }
    d.step.change = StepFacts::Change::Delete;
    if (readable) d.old = std::move(old);
    return del;
}

bool CopySession::commitDelete(PreparedDelete& del)
{
    PreparedDelete::State* d = del.state.get();
    if (!d) return fail(ERROR_INVALID_PARAMETER);
    if (d->error != 0) return fail(d->error);
    d->old.close();  // open, it would stay on the disk after its delete
    if (!d->moveInto.empty()) {
        const std::string kept = state_->keptPath(d->moveInto);
        if (::MoveFileExA(d->path.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        // Refused (a file held open that may be deleted but not moved): a copy, then.
        copiedIntoStore(Handle{}, d->path, d->step.before, kept);
    }
    return platform::deleteFile(d->path);
}

bool CopySession::removeFile(const std::string& entry)
{
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::missing(::GetLastError()) || failWithLastError();
    // As on Linux, where the bit does not keep a file from being deleted.
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (readOnly && !::SetFileAttributesA(path.c_str(), withoutReadOnly(attributes))) return failWithLastError();
    if (::DeleteFileA(path.c_str())) return true;
    const DWORD code = ::GetLastError();
    if (readOnly) ::SetFileAttributesA(path.c_str(), attributes & win32::kCopiedAttributes);
    return win32::missing(code) || fail(code);
}

}  // namespace platform

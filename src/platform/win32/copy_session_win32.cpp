// The copy engine on Win32: each copy written by vendix into its temporary
// beside the destination, flushed, and moved over it; the program's own
// backslash paths go to the ANSI functions unchanged.

#include "platform/win32/copy_session_state_win32.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace platform {

namespace win32 {

std::string finalPath(const std::string& path)
{
    const Handle file{::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid()) return path;
    std::string final(MAX_PATH, '\0');
    DWORD length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= final.size()) return path;
    final.resize(length);
    // "\\?\C:\..." where a plain path says the same.
    if (final.starts_with("\\\\?\\") && final.size() < MAX_PATH + 4 && final.compare(4, 4, "UNC\\") != 0)
        final.erase(0, 4);
    return final;
}

}  // namespace win32

namespace {

// Each file's next piece, read whole unless the file ends first.
bool readPiece(HANDLE file, char* buffer, DWORD size, DWORD& got)
{
    got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer + got, size - got, &read, nullptr)) return false;
        if (read == 0) break;
        got += read;
    }
    return true;
}

bool sameBytes(HANDLE a, HANDLE b, std::uint64_t size)
{
    // Room per call, as large as the file needs: a thread_local one would be
    // freed by mingw-w64's thread exit before its destructor runs.
    const DWORD chunk = static_cast<DWORD>(std::clamp<std::uint64_t>(size, 1, 256 << 10));
    const std::unique_ptr<char[]> room(new char[2 * std::size_t{chunk}]);
    for (std::uint64_t offset = 0; offset < size;) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(chunk, size - offset));
        DWORD gotA = 0, gotB = 0;
        if (!readPiece(a, room.get(), want, gotA) || !readPiece(b, room.get() + chunk, want, gotB)) return false;
        if (gotA != want || gotB != want || std::memcmp(room.get(), room.get() + chunk, want) != 0) return false;
        offset += want;
    }
    return true;
}

Handle openForComparing(const std::string& path)
{
    return Handle{::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
}

Identity identityOf(const std::string& path)
{
    Identity identity;
    const Handle file{::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &information) ||
        !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        return identity;
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
    identity.changed = basic.ChangeTime;
    identity.known = true;
    return identity;
}

bool sameIdentity(const Identity& a, const Identity& b)
{
    return a.known && b.known && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow &&
           a.changed.QuadPart == b.changed.QuadPart;
}

// Each prepared copy holds its temporary open until its commit; a window this
// wide keeps the disk busy without holding thousands of files open under Wine.
constexpr std::size_t kCopiesInFlight = 256;

std::string withoutSeparator(const std::string& directory)
{
    return directory.empty() ? "." : directory.substr(0, directory.size() - 1);
}

// The source's last-write time and attributes, which the copy gets; 0 or the code.
DWORD givenBy(HANDLE source, FILE_BASIC_INFO& given)
{
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(source, FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
    if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    given = {};
    given.LastWriteTime = basic.LastWriteTime;
    given.FileAttributes = basic.FileAttributes & win32::kCopiedAttributes;
    if (given.FileAttributes == 0) given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return 0;
}

// Writes the destination in place from `from`, as the system's copy does
// where it may not make a new file: only here can a file be torn.
bool overwrite(HANDLE from, HANDLE to, const FILE_BASIC_INFO& given)
{
    std::uint64_t bytes = 0;
    return win32::copyContent(from, to, bytes) && win32::giveBasicInfo(to, given) && ::FlushFileBuffers(to);
}

}  // namespace

namespace win32 {

bool sameBytesFromStart(HANDLE a, HANDLE b, std::uint64_t size)
{
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(a, start, nullptr, FILE_BEGIN) && ::SetFilePointerEx(b, start, nullptr, FILE_BEGIN) &&
           sameBytes(a, b, size);
}

DWORD linksOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(file, &information) ? information.nNumberOfLinks : 0;
}

bool holdsCopyOf(const std::string& source, const std::string& destination)
{
    const Handle from = openForComparing(source), to = openForComparing(destination);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!from.valid() || !to.valid() || ::GetFileType(from.get()) != FILE_TYPE_DISK ||
        ::GetFileType(to.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(from.get(), &a) ||
        !::GetFileInformationByHandle(to.get(), &b))
        return false;
    if (((a.dwFileAttributes | b.dwFileAttributes) & FILE_ATTRIBUTE_DIRECTORY) ||
        ((a.dwFileAttributes ^ b.dwFileAttributes) & FILE_ATTRIBUTE_READONLY) ||
        a.nFileSizeHigh != b.nFileSizeHigh || a.nFileSizeLow != b.nFileSizeLow ||
        ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) != 0)
        return false;
    if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
        a.nFileIndexLow == b.nFileIndexLow)
        return true;
    return sameBytes(from.get(), to.get(), (std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow);
}

}  // namespace win32

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;
bool PreparedCopy::ok() const { return state && state->error == 0; }
std::uint32_t PreparedCopy::error() const { return state ? state->error : ERROR_INVALID_PARAMETER; }
std::uint64_t PreparedCopy::bytes() const { return state ? state->bytes : 0; }
const StepFacts& PreparedCopy::step() const
{
    static const StepFacts none;
    return state ? state->step : none;
}
bool PreparedCopy::stale() const { return state && state->stale; }
bool PreparedCopy::leftAlone() const { return state && state->same; }
bool PreparedCopy::replacedSomething() const { return state && state->wasThere; }
bool PreparedCopy::needsFlush() const { return state && state->error == 0 && !state->same && !state->moving; }

// Decided as a preview decides; with `compare`, a destination that already
// holds the copy is left alone, read-only or not. Codes stay on this thread.
DWORD CopySession::State::prepare(PreparedCopy::State& s)
{
    std::string directory = directoryOf(s.destination);
    const std::string directoryEntry = win32::parentEntry(s.destinationEntry);
    const Look dirLook = win32::lookBeneath(destinationTree, directoryEntry, true);
    // A directory of the entry's own that is missing is made by the install
    // before this copy's commit: the temporary waits in the one above it.
    const bool madeByInstall = !directoryEntry.empty();
    bool madeLater = false;
    if (madeByInstall && dirLook.kind == EntryKind::Missing && dirLook.code != win32::kUnsafeStep &&
        win32::lookBeneath(destinationTree, win32::parentEntry(directoryEntry), true).kind == EntryKind::Directory) {
        madeLater = true;
        directory = directoryOf(withoutSeparator(directory));
    }
    Look madeLook;
    madeLook.kind = EntryKind::Directory;
    const Look sourceLook = win32::lookBeneath(sourceTree, s.sourceEntry, true);
    bool throughLink = false;
    const Look destinationLook = win32::destinationBeneath(destinationTree, s.destinationEntry, throughLink);
    if (s.compare && mayBeUnchanged(sourceLook, destinationLook, s.failIfExists)) {
        // Taken before the bytes are compared: a write meanwhile shows at the commit.
        s.compared = identityOf(s.destination);
        if (s.compared.known && win32::holdsCopyOf(s.source, s.destination)) {
            s.same = true;
            return 0;
        }
    }
    if (const std::uint32_t code =
            foreseenCopyFailure(sourceLook, destinationLook, madeLater ? madeLook : dirLook, s.failIfExists))
        return code;
    // A link to a file is written through: the new file goes beside the one it leads to.
    if (throughLink) {
        s.destination = win32::finalPath(s.destination);
        directory = directoryOf(s.destination);
    }
    const bool replacing = destinationLook.kind == EntryKind::File;
    s.wasThere = destinationLook.kind != EntryKind::Missing;
    Handle source{::CreateFileA(s.source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!source.valid()) return ::GetLastError();
    // What took the looked-at file's place since is found out before it is read.
    if (::GetFileType(source.get()) != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
    if (const DWORD code = givenBy(source.get(), s.given)) return code;
    if (!s.file.create(directory, nameOf(s.destination))) {
        const DWORD code = ::GetLastError();
        if (s.failIfExists || !replacing || code != ERROR_ACCESS_DENIED) return code;
        // As the system's copy would: the file itself may still be written.
        s.inPlace = win32::openToOverwrite(s.destination);
        if (!s.inPlace.valid()) return code;
        s.from = std::move(source);
        if (keeping) {
            // The old file itself is written: only a copy keeps its bytes.
            LARGE_INTEGER size{};
            if (!::GetFileSizeEx(s.from.get(), &size)) return ::GetLastError();
            noteOld(s, false);
            s.step.after = s.step.before;
            s.step.after.kind = EntryKind::File;
            s.step.after.size = static_cast<std::uint64_t>(size.QuadPart);
            s.step.after.modified = win32::nanosecondsOf(s.given.LastWriteTime);
            s.step.after.mode = s.given.FileAttributes & win32::kCopiedAttributes;
        }
        return 0;
    }
    if (!win32::copyContent(source.get(), s.file.handle(), s.bytes)) return ::GetLastError();
    if (!win32::giveBasicInfo(s.file.handle(), s.given)) return ::GetLastError();
    if (keeping) {
        // The temporary as it will be in place: MoveFileEx keeps its file index.
        if (!win32::factsOf(s.file.handle(), s.step.after)) return ::GetLastError();
        s.step.after.size = s.bytes;
        s.step.after.modified = win32::nanosecondsOf(s.given.LastWriteTime);
        s.step.after.mode = s.given.FileAttributes & win32::kCopiedAttributes;
        s.step.change = StepFacts::Change::Create;
        if (replacing || destinationLook.kind == EntryKind::Other) noteOld(s, true);
    }
    return 0;
}

CopySession::CopySession(const std::string& sourceDir, const std::string& destinationDir)
    : state_(std::make_unique<State>(sourceDir, destinationDir))
{
}

CopySession::~CopySession() = default;

std::size_t CopySession::maxInFlight() const { return kCopiesInFlight; }

// Each file is flushed by itself here.
bool CopySession::flushesCommitEverything() const { return false; }

// One directory: the files are kept on the commit thread, one at a time.
bool CopySession::storeHasDirectories() const { return false; }

PreparedCopy CopySession::prepare(const std::string& sourceEntry, const std::string& destinationEntry,
                                  bool failIfExists, bool compare)
{
    return state_->prepared(sourceEntry, destinationEntry, failIfExists, compare);
}

// The system starts writing a file's data as it is written.
void CopySession::startWriting(PreparedCopy&) {}

void CopySession::flush(PreparedCopy* const* copies, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        PreparedCopy::State* s = copies[i]->state.get();
        if (!s || s->error != 0 || s->same || s->moving) continue;
        // What keeps the old file reaches the disk with the copy.
        if (s->keptCopy.valid() && !(::FlushFileBuffers(s->keptCopy.get()) && s->keptCopy.close())) {
            s->error = ::GetLastError();
            s->file.discard();
            continue;
        }
        if (s->inPlace.valid()) continue;
        if (::FlushFileBuffers(s->file.handle())) continue;
        s->error = ::GetLastError();
        s->file.discard();
    }
}

bool CopySession::directoryMissing(const std::string& entry, bool& absent)
{
    absent = false;
    if (entry.empty()) return true;  // the directory itself, which start-up found: never made
    const Look parentLook = win32::lookBeneath(state_->destinationTree, win32::parentEntry(entry), true);
    if (const std::uint32_t code = foreseenDirectoryFailure(parentLook)) return fail(code);
    absent = win32::lookBeneath(state_->destinationTree, entry, false).kind == EntryKind::Missing;
    return true;
}

bool CopySession::createDirectory(const std::string& entry, bool& made)
{
    made = false;
    bool needed = false;
    if (!directoryMissing(entry, needed)) return false;
    if (!needed) return true;
    if (!platform::createDirectory(win32::joinedPath(state_->destinationDir, entry))) return false;
    made = true;
    return true;
}

bool CopySession::commit(PreparedCopy& copy)
{
    PreparedCopy::State* s = copy.state.get();
    if (!s) return fail(ERROR_INVALID_PARAMETER);
    s->old.close();  // open, the file could not be replaced
    if (s->error != 0) return fail(s->error);
    if (s->same) {
        if (sameIdentity(identityOf(s->destination), s->compared)) return true;
        // Written or replaced since it was compared (an earlier copy of this
        // install wrote it through a link, say): to be copied after all, as it is now.
        s->stale = true;
        return fail(ERROR_RETRY);
    }
    if (!s->restoring) return state_->commitPrepared(*s);
    // A read-only file the install left there goes as it would on Linux,
    // where the bit does not keep a file from being replaced.
    const DWORD there = ::GetFileAttributesA(s->destination.c_str());
    const bool readOnly =
        there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_READONLY) && !(there & FILE_ATTRIBUTE_DIRECTORY);
    if (readOnly && !::SetFileAttributesA(s->destination.c_str(), withoutReadOnly(there))) return failWithLastError();
    if (s->moving ? state_->moveBack(*s) : state_->commitPrepared(*s)) return true;
    const DWORD code = lastError();
    if (readOnly) ::SetFileAttributesA(s->destination.c_str(), there & win32::kCopiedAttributes);
    return fail(code);
}

// A flushed copy put in place: moved over its destination, or where that is
// refused, written into it.
bool CopySession::State::commitPrepared(PreparedCopy::State& s)
{
    if (s.inPlace.valid()) {
        const bool written = overwrite(s.from.get(), s.inPlace.get(), s.given);
        const DWORD code = ::GetLastError();
        s.inPlace.close();
        s.from.close();
        return written || fail(code);
    }
    if (s.file.moveTo(s.destination, !s.failIfExists, waitWhenDenied)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) waitWhenDenied = false;
    // Refused still, but the file itself may be written: written in place
    // from the temporary, which holds the whole content.
    if (s.failIfExists || !win32::inPlaceMayHelp(code)) {
        s.file.discard();
        return fail(code);
    }
    const Handle destination = win32::openToOverwrite(s.destination);
    if (!destination.valid()) {
        s.file.discard();
        return fail(code);
    }
    if (s.keptLinked) keepCopyInstead(s);
    if (!overwrite(s.file.handle(), destination.get(), s.given)) return failWithLastError();
    s.file.discard();
    return true;
}

// MOVEFILE_WRITE_THROUGH has put each name on the disk before its move returned.
void CopySession::expectCommits(const std::vector<std::string>&) {}

bool CopySession::flushDirectories() { return true; }

bool copyFile(const std::string& source, const std::string& destination, bool failIfExists)
{
    CopySession session(directoryOf(source), directoryOf(destination));
    for (bool compare = true;; compare = false) {
        PreparedCopy copy = session.prepare(nameOf(source), nameOf(destination), failIfExists, compare);
        PreparedCopy* const one[] = {&copy};
        session.flush(one, 1);
        if (session.commit(copy)) return session.flushDirectories();
        if (!copy.stale()) return false;
    }
}

CopyFailure copyFailureOf(std::uint32_t code)
{
    switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return CopyFailure::DestinationExists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return CopyFailure::NotFound;
    case ERROR_ACCESS_DENIED: return CopyFailure::AccessDenied;
    default: return CopyFailure::Other;
    }
}

std::size_t processorsAvailable()
{
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    std::size_t count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
}

std::uint32_t badContentCode() { return ERROR_INVALID_DATA; }

bool outOfRoom(std::uint32_t code)
{
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_TOO_MANY_OPEN_FILES ||
           code == ERROR_NOT_ENOUGH_MEMORY;
}
}  // namespace platform

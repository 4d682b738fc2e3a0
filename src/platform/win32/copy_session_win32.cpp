// The copy engine on Win32: each copy written by vendix into its temporary
// beside the destination, flushed, and moved over it; the program's own
// backslash paths go to the ANSI functions unchanged.

#include "platform/fs.h"
#include "platform/keep.h"
#include "platform/look.h"
#include "platform/win32/guarded_tree.h"
#include "platform/win32/handle.h"
#include "platform/win32/joined_path.h"
#include "platform/win32/keep_win32.h"
#include "platform/win32/temporary_file.h"
#include "platform/win32/files.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace platform {

using win32::directoryOf;
using win32::fail;
using win32::failWithLastError;
using win32::Handle;
using win32::nameOf;
using win32::withoutReadOnly;
using win32::writeAll;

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


Handle openForComparing(const std::string& path)
{
    return Handle{::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
}

// What a file was when found to hold the copy already: the commit leaves it
// alone only while it still is that file, unwritten since.
struct Identity {
    DWORD volume = 0;
    DWORD indexHigh = 0, indexLow = 0;
    LARGE_INTEGER changed{};
    bool known = false;
};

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

// Each copy is written by vendix itself into its temporary beside the
// destination, held open, flushed, and only then moved over the destination.
struct PreparedCopy::State {
    DWORD error = 0;
    std::uint64_t bytes = 0;
    bool failIfExists = false;
    bool compare = true;
    std::string sourceEntry, destinationEntry;  // for a copy made after all
    std::string source;
    std::string destination;  // through a link to a file, the file it leads to
    win32::PendingFile file;
    FILE_BASIC_INFO given{};  // the source's last-write time and attributes
    // Where the directory refuses new entries: the destination, written in place at commit from the source.
    Handle inPlace;
    Handle from;
    // The destination already held what the copy would make of it.
    bool same = false;
    Identity compared;
    bool stale = false;
    // Where the session uses a store: what the copy changes, and what keeps
    // the file it replaces there.
    StepFacts step;
    DWORD oldError = 0;    // the file replaced could not be looked at so
    bool mayLink = false;  // it will not be written: the store may share it
    std::string keptName;
    bool keptLinked = false;
    Handle keptCopy;  // held until the flush
    // A file given back: the facts it is given; `moving`, the source itself moved at the commit.
    bool restoring = false;
    FileFacts as;
    bool moving = false;
};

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
bool PreparedCopy::needsFlush() const { return state && state->error == 0 && !state->same && !state->moving; }

struct PreparedDelete::State {
    DWORD error = 0;
    std::string path;
    StepFacts step;
    std::string moveInto;  // its name in the store, where the delete moves it there
};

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

// Paths go to the system whole: links are followed as Windows follows them.
struct CopySession::State {
    State(const std::string& source, const std::string& destination)
        : sourceDir(source), destinationDir(destination), sourceTree(source), destinationTree(destination)
    {
    }
    std::string sourceDir;
    std::string destinationDir;
    // Reached under the administrator's rule (guarded_tree.h) when elevated.
    win32::GuardedTree sourceTree;
    win32::GuardedTree destinationTree;
    // Until a denied replace outlasts its wait once: then the denial is the
    // file's own, and the next ones go to the in-place write without waiting.
    bool waitWhenDenied = true;

    bool keeping = false;  // a store is in use, reached or not
    std::string store;
    bool storeReached = false;
    DWORD storeError = 0;
    std::uint64_t storeVolume = 0;

    std::string keptPath(const std::string& name) const { return win32::joinedPath(store, name); }
    void noteOld(PreparedCopy::State& s, bool mayLink);
    DWORD inStore(const std::string& name, HANDLE old, const FileFacts& facts, bool mayShare, InStore& found) const;
    void keepCopyInstead(PreparedCopy::State& s);

    DWORD prepare(PreparedCopy::State& s);
    DWORD prepareRestore(PreparedCopy::State& s, bool move);
    DWORD prepareRestoreCopy(PreparedCopy::State& s);
    bool commitPrepared(PreparedCopy::State& s);
    bool moveBack(PreparedCopy::State& s);
    PreparedCopy prepared(const std::string& from, const std::string& to, bool failIfExists, bool compare)
    {
        PreparedCopy copy;
        copy.state = std::make_unique<PreparedCopy::State>();
        PreparedCopy::State& s = *copy.state;
        s.failIfExists = failIfExists;
        s.compare = compare;
        s.sourceEntry = from;
        s.destinationEntry = to;
        s.source = win32::joinedPath(sourceDir, from);
        s.destination = win32::joinedPath(destinationDir, to);
        s.error = prepare(s);
        if (s.error != 0) s.file.discard();
        return copy;
    }
};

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

// What a copy over the file at its destination changes: that file's facts,
// as the store may keep it. Something is there, whatever its facts say: an
// undo never takes it for the install's.
void CopySession::State::noteOld(PreparedCopy::State& s, bool mayLink)
{
    s.step.change = StepFacts::Change::Replace;
    s.step.before = FileFacts{};
    s.step.before.kind = EntryKind::Other;
    Handle old = win32::openAsItself(s.destination, GENERIC_READ);
    if (!old.valid()) old = win32::openAsItself(s.destination, FILE_READ_ATTRIBUTES);
    if (!old.valid() || !win32::factsOf(old.get(), s.step.before)) s.oldError = ::GetLastError();
    // A file with other names too may be written through them: only a copy keeps its bytes.
    s.mayLink = mayLink && old.valid() && s.step.before.device == storeVolume && linksOf(old.get()) == 1;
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

CopySession::CopySession(const std::string& sourceDir, const std::string& destinationDir)
    : state_(std::make_unique<State>(sourceDir, destinationDir))
{
}

CopySession::~CopySession() = default;

std::size_t CopySession::maxInFlight() const { return kCopiesInFlight; }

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

// MOVEFILE_WRITE_THROUGH has put each name on the disk before its move returned.
void CopySession::expectCommits(const std::vector<std::string>&) {}

bool CopySession::flushDirectories() { return true; }

bool CopySession::deleteFile(const std::string& entry)
{
    PreparedDelete del = prepareDelete(entry);
    return commitDelete(del);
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
    if (!old.valid()) old = win32::openAsItself(d.path, FILE_READ_ATTRIBUTES);
    if (!old.valid() || !win32::factsOf(old.get(), d.step.before)) {
        d.error = ::GetLastError();
        return del;
    }
    d.step.change = StepFacts::Change::Delete;
    return del;
}

namespace {

// The file at `path` copied into the store as `kept`, flushed; 0 or the code.
DWORD copiedIntoStore(const std::string& path, const FileFacts& facts, const std::string& kept)
{
    if (facts.kind != EntryKind::File) return ERROR_NOT_SUPPORTED;  // a link, a device
    const Handle old = win32::openAsItself(path, GENERIC_READ);
    if (!old.valid()) return ::GetLastError();
    Handle copy;
    DWORD code = win32::copyInto(old.get(), kept, copy);
    if (code == 0 && !(::FlushFileBuffers(copy.get()) && copy.close())) {
        code = ::GetLastError();
        copy.close();
        ::DeleteFileA(kept.c_str());
    }
    return code;
}

}  // namespace

bool CopySession::commitDelete(PreparedDelete& del)
{
    PreparedDelete::State* d = del.state.get();
    if (!d) return fail(ERROR_INVALID_PARAMETER);
    if (d->error != 0) return fail(d->error);
    if (!d->moveInto.empty()) {
        const std::string kept = state_->keptPath(d->moveInto);
        if (::MoveFileExA(d->path.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        // Refused (a file held open that may be deleted but not moved): a copy, then.
        copiedIntoStore(d->path, d->step.before, kept);
    }
    return platform::deleteFile(d->path);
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
    const Handle old = win32::openAsItself(c->destination, GENERIC_READ);
    if (!old.valid()) return failWithLastError();
    const DWORD code = s.inStore(name, old.get(), c->step.before, c->mayLink, found);
    return code == 0 || fail(code);
}

bool CopySession::storeHas(const PreparedDelete& del, const std::string& name, InStore& found)
{
    const State& s = *state_;
    const PreparedDelete::State* d = del.state.get();
    if (!s.storeReached) return fail(s.storeError ? s.storeError : ERROR_INVALID_PARAMETER);
    if (!d || d->step.change != StepFacts::Change::Delete) return fail(ERROR_INVALID_PARAMETER);
    const Handle old = win32::openAsItself(d->path, GENERIC_READ);
    if (!old.valid()) return failWithLastError();
    const DWORD code = s.inStore(name, old.get(), d->step.before, true, found);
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
        const Handle old = win32::openAsItself(c->destination, GENERIC_READ);
        if (!old.valid()) return failWithLastError();
        if (const DWORD code = win32::copyInto(old.get(), kept, c->keptCopy); code != 0) return fail(code);
    }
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
        return true;
    }
    const DWORD code = copiedIntoStore(d->path, d->step.before, s.keptPath(name));
    return code == 0 || fail(code);
}

// Each kept copy was flushed as it was made, or is with the copy it keeps for.
bool CopySession::flushStore() { return true; }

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

// The way back on Windows: kept files linked, moved or copied into the state
// directory, and given back from there.

#include "platform/fs.h"
#include "platform/keep.h"
#include "platform/win32/handle.h"
#include "platform/win32/joined_path.h"
#include "platform/win32/keep_win32.h"
#include "platform/win32/temporary_file.h"

#include <windows.h>

#include <utility>
#include <vector>

namespace platform {

using win32::Handle;
using win32::joinedPath;

namespace win32 {

namespace {

// 1970 in FILETIME's hundreds of nanoseconds since 1601.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

}  // namespace

std::int64_t nanosecondsOf(const FILETIME& time)
{
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return (ticks - kFileTimeOf1970) * 100;
}

std::int64_t nanosecondsOf(const LARGE_INTEGER& time) { return (time.QuadPart - kFileTimeOf1970) * 100; }

LARGE_INTEGER fileTimeOf(std::int64_t nanoseconds)
{
    LARGE_INTEGER time{};
    time.QuadPart = nanoseconds / 100 + kFileTimeOf1970;
    return time;
}

Handle openAsItself(const std::string& path, DWORD access)
{
    return Handle{::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
}

// `born` stays 0: NTFS's file index carries a sequence number, so a directory
// made again has another one, while its creation time may be the old one's
// (the system gives it to a new entry of a name just removed), and Wine
// gives the last write time for it.
bool factsOf(HANDLE file, FileFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return false;
    const DWORD attributes = information.dwFileAttributes;
    FileFacts seen;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || ::GetFileType(file) != FILE_TYPE_DISK)
        seen.kind = EntryKind::Other;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        seen.kind = EntryKind::Directory;
    else
        seen.kind = EntryKind::File;
    seen.device = information.dwVolumeSerialNumber;
    seen.inode = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    if (seen.kind == EntryKind::File)
        seen.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    seen.modified = nanosecondsOf(information.ftLastWriteTime);
    seen.mode = attributes & kCopiedAttributes;
    facts = seen;
    return true;
}

DWORD copyInto(HANDLE from, const std::string& kept, Handle& copy)
{
    Handle to{::CreateFileA(kept.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!to.valid()) return ::GetLastError();
    std::uint64_t bytes = 0;
    if (!copyContent(from, to.get(), bytes)) {
        const DWORD code = ::GetLastError();
        to.close();
        ::DeleteFileA(kept.c_str());
        return code;
    }
    copy = std::move(to);
    return 0;
}

}  // namespace win32

namespace {

bool failWith(DWORD code)
{
    setLastError(code);
    return false;
}

bool failWithLastError() { return failWith(::GetLastError()); }

// Nothing there, or no directory on the way to it.
bool missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY;
}

// "" or ending in a separator, as PendingFile takes it.
std::string directoryOf(const std::string& path)
{
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string nameOf(const std::string& path)
{
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

DWORD withoutReadOnly(DWORD attributes)
{
    const DWORD kept = attributes & win32::kCopiedAttributes & ~FILE_ATTRIBUTE_READONLY;
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

// What a file given back is given: its last-write time and attributes.
FILE_BASIC_INFO basicInfoOf(const FileFacts& as)
{
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime = win32::fileTimeOf(as.modified);
    basic.FileAttributes = as.mode ? as.mode : FILE_ATTRIBUTE_NORMAL;
    return basic;
}

}  // namespace

// One directory of kept files, as earlier versions kept them.
bool storeHasDirectories() { return false; }

std::uint64_t processNumber() { return ::GetCurrentProcessId(); }

bool stateDirectory(std::string& path, std::string& problem)
{
    const DWORD size = ::GetEnvironmentVariableA("LOCALAPPDATA", nullptr, 0);
    std::string local(size, '\0');
    const DWORD length = size == 0 ? 0 : ::GetEnvironmentVariableA("LOCALAPPDATA", local.data(), size);
    if (length == 0 || length >= size) {
        problem = "no local application data directory: LOCALAPPDATA is not set";
        return false;
    }
    local.resize(length);
    path = joinedPath(local, "vendix");
    return true;
}

// Beneath LOCALAPPDATA, which only its user may write, the default
// inheritance keeps the directory that user's alone.
bool makePrivateDirectory(const std::string& path)
{
    bool made = ::CreateDirectoryA(path.c_str(), nullptr);
    if (!made && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::string parent = directoryOf(path);
        if (parent.size() < 2) return failWith(ERROR_PATH_NOT_FOUND);
        if (!makePrivateDirectory(parent.substr(0, parent.size() - 1))) return false;
        made = ::CreateDirectoryA(path.c_str(), nullptr);
    }
    if (made) return true;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failWith(code);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return failWith(ERROR_DIRECTORY);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return failWith(ERROR_CANT_ACCESS_FILE);
    return true;
}

bool factsAt(const std::string& path, FileFacts& facts)
{
    facts = FileFacts{};
    const Handle file = win32::openAsItself(path, FILE_READ_ATTRIBUTES);
    if (file.valid()) return win32::factsOf(file.get(), facts) || failWithLastError();
    if (missing(::GetLastError())) return true;
    // What may not be opened at all (a page file) still shows its attributes.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return missing(::GetLastError()) || failWithLastError();
    const DWORD attributes = data.dwFileAttributes;
    facts.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::Other
                 : attributes & FILE_ATTRIBUTE_DIRECTORY   ? EntryKind::Directory
                                                           : EntryKind::File;
    if (facts.kind == EntryKind::File) facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    facts.modified = win32::nanosecondsOf(data.ftLastWriteTime);
    facts.mode = attributes & win32::kCopiedAttributes;
    return true;
}

std::string absolutePath(const std::string& path)
{
    std::string full(MAX_PATH, '\0');
    DWORD length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

bool removeDirectory(const std::string& path) { return ::RemoveDirectoryA(path.c_str()) || failWithLastError(); }

namespace {

// A file that another handle holds (the lock, by this very process) keeps
// its name until that handle is closed, under Wine and on older Windows: so
// that its directory may go, it is moved out beside the tree first, and is
// gone from there once it is closed.
bool removeFile(const std::string& path, DWORD attributes, const std::string& beside)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !::SetFileAttributesA(path.c_str(), withoutReadOnly(attributes)))
        return false;
    Handle alone{::CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    const bool held = !alone.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
    alone.close();
    if (!held) return ::DeleteFileA(path.c_str());
    for (int slot = 0;; ++slot) {
        const std::string away = beside + nameOf(path) + ".gone." + std::to_string(slot);
        if (::MoveFileExA(path.c_str(), away.c_str(), 0)) return ::DeleteFileA(away.c_str());
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) || slot == 99) return false;
    }
}

bool removeBeneath(const std::string& dir, const std::string& beside)
{
    std::vector<std::pair<std::string, DWORD>> entries;
    WIN32_FIND_DATAA data{};
    const HANDLE find = ::FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") entries.emplace_back(name, data.dwFileAttributes);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    for (const auto& [name, attributes] : entries) {
        const std::string path = dir + "\\" + name;
        const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
        // A junction or a linked directory goes as itself, never what it leads to.
        const bool through = directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (through && !removeBeneath(path, beside)) return false;
        if (directory ? !::RemoveDirectoryA(path.c_str()) : !removeFile(path, attributes, beside)) return false;
    }
    return true;
}

}  // namespace

bool removeTree(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failWithLastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return failWith(ERROR_DIRECTORY);
    return (removeBeneath(path, directoryOf(path)) && ::RemoveDirectoryA(path.c_str())) || failWithLastError();
}

FileLock::FileLock() = default;

FileLock::~FileLock()
{
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileLock::lock(const std::string& path, bool wait)
{
    busy_ = false;
    for (;;) {
        Handle file{::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
        if (!file.valid()) return failWithLastError();
        OVERLAPPED whole{};
        const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (!::LockFileEx(file.get(), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
            busy_ = !wait && ::GetLastError() == ERROR_LOCK_VIOLATION;
            return failWithLastError();
        }
        // The holder may have deleted the file while this waited (a target's
        // history forgotten): a lock on it would keep out no one who comes
        // after. Let go, so that it goes, and lock the one made in its place.
        FILE_STANDARD_INFO standard{};
        if (!::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
            return failWithLastError();
        if (!standard.DeletePending) {
            handle_ = reinterpret_cast<std::intptr_t>(file.release());
            return true;
        }
    }
}

// Paths go to the system whole, as the copy engine gives them.
struct RestoreSession::State {
    std::string store;
    std::string target;

    // The kept file moved to `to`, with its time and attributes set first.
    DWORD moveBack(const std::string& from, const std::string& to, const FileFacts& as)
    {
        if (as.kind == EntryKind::File) {
            const Handle kept = win32::openAsItself(from, FILE_WRITE_ATTRIBUTES);
            if (!kept.valid() || !win32::giveBasicInfo(kept.get(), basicInfoOf(as))) return ::GetLastError();
        }
        if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD code = ::GetLastError();
        // Left in the store as it was, for a copy now and a delete later.
        if (as.mode & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesA(from.c_str(), withoutReadOnly(as.mode));
        return code;
    }

    // Written beside `to` under its temporary name, flushed and moved over it,
    // as the copy engine puts a file in place.
    DWORD copyBack(const std::string& from, const std::string& to, const FileFacts& as)
    {
        const Handle kept{::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                        nullptr)};
        FileFacts facts;
        if (!kept.valid() || !win32::factsOf(kept.get(), facts)) return ::GetLastError();
        if (facts.kind != EntryKind::File) return ERROR_NOT_SUPPORTED;  // a link: only moved back
        win32::PendingFile file;
        std::uint64_t bytes = 0;
        if (!file.create(directoryOf(to), nameOf(to))) {
            const DWORD code = ::GetLastError();
            return win32::inPlaceMayHelp(code) ? writeBackInPlace(kept.get(), to, as, code) : code;
        }
        if (!win32::copyContent(kept.get(), file.handle(), bytes) || !win32::giveBasicInfo(file.handle(), basicInfoOf(as)) ||
            !::FlushFileBuffers(file.handle()) || !file.moveTo(to, true, true))
            return ::GetLastError();
        return 0;
    }

    // As the install wrote it where the directory refuses new entries: the
    // file itself, flushed; a kill midway may leave it torn, as the install's
    // own in-place write may. `refused`: the code where there is no file.
    DWORD writeBackInPlace(HANDLE kept, const std::string& to, const FileFacts& as, DWORD refused)
    {
        const Handle out = win32::openToOverwrite(to);
        if (!out.valid()) return refused;
        std::uint64_t bytes = 0;
        if (!win32::copyContent(kept, out.get(), bytes) || !win32::giveBasicInfo(out.get(), basicInfoOf(as)) ||
            !::FlushFileBuffers(out.get()))
            return ::GetLastError();
        return 0;
    }
};

RestoreSession::RestoreSession(const std::string& storeDir, const std::string& targetDir)
    : state_(std::make_unique<State>())
{
    state_->store = storeDir;
    state_->target = targetDir;
}

RestoreSession::~RestoreSession() = default;

bool RestoreSession::look(const std::string& entry, FileFacts& facts)
{
    const std::string path = joinedPath(state_->target, entry);
    if (!factsAt(path, facts)) return false;
    // A link to a regular file is what the install wrote through: the file is seen.
    bool throughLink = false;
    if (facts.kind == EntryKind::Other && win32::destinationAt(path, throughLink).kind == EntryKind::File && throughLink)
        return factsAt(win32::finalPath(path), facts);
    return true;
}

// Each copy given back is in place when putBack returns.
std::size_t RestoreSession::staged() const { return 0; }

bool RestoreSession::holdsKept(const std::string& entry, const std::string& kept)
{
    return win32::holdsCopyOf(joinedPath(state_->store, kept), joinedPath(state_->target, entry));
}

bool RestoreSession::putBack(const std::string& kept, const std::string& entry, const FileFacts& as, bool move)
{
    const std::string from = joinedPath(state_->store, kept);
    std::string to = joinedPath(state_->target, entry);
    bool throughLink = false;
    win32::destinationAt(to, throughLink);
    if (throughLink) {
        // Written through the link, as the install wrote it.
        to = win32::finalPath(to);
        move = false;
    }
    // A read-only file the install left there goes as it would on Linux,
    // where the bit does not keep a file from being replaced.
    const DWORD there = ::GetFileAttributesA(to.c_str());
    const bool readOnly = there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_READONLY) &&
                          !(there & FILE_ATTRIBUTE_DIRECTORY);
    if (readOnly && !::SetFileAttributesA(to.c_str(), withoutReadOnly(there))) return failWithLastError();
    DWORD code = move ? state_->moveBack(from, to, as) : ERROR_NOT_SAME_DEVICE;
    if (code == ERROR_NOT_SAME_DEVICE || win32::inPlaceMayHelp(code)) code = state_->copyBack(from, to, as);
    if (code == 0) return true;
    if (readOnly) ::SetFileAttributesA(to.c_str(), there & win32::kCopiedAttributes);
    return failWith(code);
}

bool RestoreSession::remove(const std::string& entry)
{
    const std::string path = joinedPath(state_->target, entry);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing(::GetLastError()) || failWithLastError();
    // As on Linux, where the bit does not keep a file from being deleted.
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (readOnly && !::SetFileAttributesA(path.c_str(), withoutReadOnly(attributes))) return failWithLastError();
    if (::DeleteFileA(path.c_str())) return true;
    const DWORD code = ::GetLastError();
    if (readOnly) ::SetFileAttributesA(path.c_str(), attributes & win32::kCopiedAttributes);
    return missing(code) || failWith(code);
}

void RestoreSession::removeLeftover(const std::string& entry)
{
    const std::string path = joinedPath(state_->target, entry);
    const std::size_t at = path.find_last_of("\\/");
    if (at != std::string::npos) win32::removeLeftoverOf(path.substr(0, at + 1), path.substr(at + 1));
}

bool RestoreSession::removeDirectory(const std::string& entry, bool& left)
{
    left = false;
    const std::string path = joinedPath(state_->target, entry);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing(::GetLastError()) || failWithLastError();
    // A file or a link in its place is not what the install made.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    if (::RemoveDirectoryA(path.c_str())) return true;
    const DWORD code = ::GetLastError();
    left = code == ERROR_DIR_NOT_EMPTY;
    return left || missing(code) || failWith(code);
}

// Each file was flushed before its move, and MOVEFILE_WRITE_THROUGH put each
// name on the disk before the move returned.
bool RestoreSession::flush() { return true; }

}  // namespace platform

// The way back on Windows: the facts of a file, the state directory, a lock.
// Kept files are put into the store and given back by the copy engine.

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
using win32::missing;
using win32::withoutReadOnly;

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



}  // namespace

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

namespace win32 {

bool missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY;
}

DWORD withoutReadOnly(DWORD attributes)
{
    const DWORD kept = attributes & kCopiedAttributes & ~FILE_ATTRIBUTE_READONLY;
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

FILE_BASIC_INFO basicInfoOf(const FileFacts& as)
{
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime = fileTimeOf(as.modified);
    basic.FileAttributes = as.mode ? as.mode : FILE_ATTRIBUTE_NORMAL;
    return basic;
}

}  // namespace win32

}  // namespace platform

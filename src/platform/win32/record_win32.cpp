// Writing a whole small file (the package record, a way back's level) and
// appending to one (a running install's journal).

#include "platform/fs.h"
#include "platform/win32/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/temporary_file.h"

#include <windows.h>

namespace platform {

using win32::directoryOf;
using win32::fail;
using win32::failWithLastError;
using win32::Handle;
using win32::nameOf;
using win32::writeAll;

namespace {

// Writes each piece of `content` in turn.
bool writePieces(HANDLE file, const ContentPieces& content)
{
    std::string_view piece;
    for (std::size_t n = 0; content(n, piece); ++n)
        if (!writeAll(file, piece)) return false;
    return true;
}

// Writes `content` straight into the file opened with `access` and `disposition`.
bool writeThrough(const std::string& path, const ContentPieces& content, DWORD access, DWORD disposition)
{
    Handle file{::CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr)};
    if (!file.valid()) return failWithLastError();
    if (!writePieces(file.get(), content)) return failWithLastError();
    return file.close() || failWithLastError();
}

bool writeInPlace(const std::string& path, const ContentPieces& content)
{
    return writeThrough(path, content, GENERIC_WRITE, CREATE_ALWAYS);
}

// A read-only file is never replaced. The rename that puts a new file in its
// place would not ask on every system, so this asks first.
bool isReadOnlyFile(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content)
{
    return holdsBytes(path, content) || replaceFile(path, wholeContent(content));
}

bool replaceFile(const std::string& path, const ContentPieces& content)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return writeInPlace(path, content);
    if (isReadOnlyFile(attributes)) return fail(ERROR_ACCESS_DENIED);

    // Where no temporary may be made or moved over the record, the record
    // itself is written, as the system's copy would write it.
    const auto inPlace = [&](DWORD code) {
        if (!exists || !win32::inPlaceMayHelp(code)) return fail(code);
        const Handle file = win32::openToOverwrite(path);
        if (!file.valid()) return fail(code);
        return (writePieces(file.get(), content) && ::SetEndOfFile(file.get()) && ::FlushFileBuffers(file.get())) ||
               failWithLastError();
    };
    win32::PendingFile pending;
    if (!pending.create(directoryOf(path), nameOf(path))) return inPlace(::GetLastError());
    if (!writePieces(pending.handle(), content) || !::FlushFileBuffers(pending.handle())) return failWithLastError();
    if (pending.moveTo(path, true, true)) return true;
    const DWORD code = ::GetLastError();
    pending.discard();
    return inPlace(code);
}

// Flushed: what the way back appends must reach the disk before the step it
// tells of, and a user may not flush a whole volume on Windows.
bool appendFile(const std::string& path, const std::string& content)
{
    Handle file{::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid()) return failWithLastError();
    if (!writeAll(file.get(), content) || !::FlushFileBuffers(file.get())) return failWithLastError();
    return file.close() || failWithLastError();
}

AppendingFile::~AppendingFile() { close(); }

bool AppendingFile::append(const std::string& path, const std::string& content)
{
    if (handle_ == -1) {
        // Written at its end by this process alone (the target's lock), and
        // cut back where a write fails: FILE_APPEND_DATA could not be.
        Handle file{::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (!file.valid()) return failWithLastError();
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file.get(), &size)) return failWithLastError();
        handle_ = reinterpret_cast<std::intptr_t>(file.release());
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size_);
    // Flushed, as appendFile flushes: a user may not flush a whole volume.
    if (::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && writeAll(file, content) && ::FlushFileBuffers(file)) {
        size_ += content.size();
        return true;
    }
    const DWORD code = ::GetLastError();
    // A reader finds whole lines: what a full disk let through goes again.
    if (::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
    setLastError(code);
    return false;
}

bool AppendingFile::reserve(std::uint64_t bytes)
{
    if (handle_ == -1 || bytes == 0) return true;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size_ + bytes);
    if (::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileAllocationInfo, &room, sizeof room)) {
        reserved_ = true;
        return true;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_DISK_FULL && code != ERROR_HANDLE_DISK_FULL) return true;
    setLastError(code);
    return false;
}

void AppendingFile::release()
{
    if (handle_ == -1 || !reserved_) return;
    reserved_ = false;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size_);
    ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileAllocationInfo, &room, sizeof room);
}

void AppendingFile::close()
{
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace platform

#include "platform/win32/temporary_file.h"

#include "platform/temporary_name.h"

#include <algorithm>
#include <memory>

namespace platform::win32 {
namespace {

// Virus scanners and indexers open a new file for a moment after it is
// written: a move they refuse is tried again, for a second in all.
constexpr int kMoveAttempts = 20;
constexpr DWORD kMoveRetryMs = 50;
// Read and written at once by a copy.
constexpr DWORD kCopyChunk = 1u << 20;

bool exists(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// Clears a read-only attribute (a temporary has the source's) and marks the
// file for deletion once the handle is closed.
bool deleteThrough(HANDLE file)
{
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO cleared{};
        cleared.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file, FileBasicInfo, &cleared, sizeof cleared);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes the regular file at `path` unless another handle holds it: a
// temporary being written is held from its creation on, without sharing, so
// only a killed run's leftover opens alone. A directory or a link is kept.
bool removeLeftover(const std::string& path)
{
    const DWORD saved = ::GetLastError();
    const Handle file{::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool removed = file.valid() && ::GetFileType(file.get()) == FILE_TYPE_DISK &&
                         ::GetFileInformationByHandle(file.get(), &information) &&
                         !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                         deleteThrough(file.get());
    ::SetLastError(saved);
    return removed;
}

}  // namespace

void removeLeftoverOf(const std::string& directory, const std::string& name)
{
    removeLeftover(directory + temporaryName(name, 0));
}

bool PendingFile::create(const std::string& directory, const std::string& name)
{
    discard();
    const auto take = [&](const std::string& path) {
        // Read too: a move the system refuses is met by writing the content in place.
        file_ = Handle{::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        return file_.valid();
    };
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        std::string path = directory + temporaryName(name, slot);
        bool taken = take(path);
        if (!taken && exists(::GetLastError()) && removeLeftover(path)) taken = take(path);
        if (taken) {
            path_ = std::move(path);
            return true;
        }
        if (!exists(::GetLastError())) return false;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return false;
}

bool PendingFile::moveTo(const std::string& destination, bool replace, bool waitWhenDenied)
{
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : MOVEFILE_WRITE_THROUGH;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExA(path_.c_str(), destination.c_str(), flags)) {
            path_.clear();
            file_.close();
            return true;
        }
        const DWORD code = ::GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || (replace && waitWhenDenied && code == ERROR_ACCESS_DENIED);
        if (!held || attempt == kMoveAttempts) return false;
        ::Sleep(kMoveRetryMs);
    }
}

void PendingFile::discard()
{
    const DWORD saved = ::GetLastError();
    if (file_.valid() && !path_.empty()) deleteThrough(file_.get());
    file_.close();
    path_.clear();
    ::SetLastError(saved);
}

bool inPlaceMayHelp(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

Handle openToOverwrite(const std::string& path)
{
    return Handle{::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
}

bool copyContent(HANDLE from, HANDLE to, std::uint64_t& bytes)
{
    bytes = 0;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN) || !::SetFilePointerEx(to, start, nullptr, FILE_BEGIN))
        return false;
    // Room per call, as large as the file needs: a thread_local one would be
    // freed by mingw-w64's thread exit before its destructor runs.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(from, &size)) return false;
    const DWORD chunk = static_cast<DWORD>(std::clamp<LONGLONG>(size.QuadPart, 4096, kCopyChunk));
    const std::unique_ptr<char[]> room(new char[chunk]);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, room.get(), chunk, &read, nullptr)) return false;
        if (read == 0) break;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!::WriteFile(to, room.get() + done, read - done, &written, nullptr)) return false;
            done += written;
        }
        bytes += read;
    }
    return ::SetEndOfFile(to);
}

bool giveBasicInfo(HANDLE file, const FILE_BASIC_INFO& given)
{
    FILE_BASIC_INFO info = given;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

}  // namespace platform::win32

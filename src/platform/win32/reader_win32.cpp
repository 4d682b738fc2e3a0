// Reading a regular file from start to end.

#include "platform/fs.h"
#include "platform/win32/files.h"
#include "platform/win32/handle.h"

#include <windows.h>

#include <algorithm>

namespace platform {

using win32::fail;
using win32::failWithLastError;
using win32::Handle;

FileReader::~FileReader()
{
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::open(const std::string& path)
{
    // Opening a pipe or a device does not wait; reading one could, so only a
    // file on a disk is kept open.
    Handle file{::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!file.valid()) return failWithLastError();
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_INVALID_PARAMETER);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
    return true;
}

bool FileReader::next(char* buffer, std::size_t capacity, Piece& piece)
{
    piece = {};
    if (handle_ == -1 || ended_) return false;
    DWORD read = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, asked, &read, nullptr)) return failWithLastError();
    ended_ = read == 0;
    piece.size = read;
    return read > 0;
}

}  // namespace platform

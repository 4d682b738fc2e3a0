// Win32 answers of look.h, kept to what fs_win32.cpp's copy does.

#include "platform/look.h"

#include <windows.h>

namespace platform {

// GetFileAttributesA sees a link itself; following one takes opening it.
Look lookAt(const std::string& path, bool followLinks)
{
    Look look;
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        look.code = ::GetLastError();
        return look;
    }
    if (followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            look.code = ::GetLastError();
            return look;
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (::GetFileInformationByHandle(file, &information)) attributes = information.dwFileAttributes;
        ::CloseHandle(file);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) look.kind = EntryKind::Directory;
    else if (attributes & (FILE_ATTRIBUTE_DEVICE | (followLinks ? 0 : FILE_ATTRIBUTE_REPARSE_POINT)))
        look.kind = EntryKind::Other;
    else look.kind = EntryKind::File;
    look.readOnly = look.kind == EntryKind::File && (attributes & FILE_ATTRIBUTE_READONLY);
    return look;
}

// copyFile: an existing destination (failIfExists), a read-only one, then
// CopyFileA into a temporary file beside it, then the move over it.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists)
{
    if (failIfExists && destination.kind != EntryKind::Missing) return ERROR_FILE_EXISTS;
    if (destination.readOnly) return ERROR_ACCESS_DENIED;
    if (source.kind == EntryKind::Missing) return source.code ? source.code : ERROR_FILE_NOT_FOUND;
    if (source.kind != EntryKind::File) return ERROR_ACCESS_DENIED;
    if (destinationDir.kind != EntryKind::Directory) return ERROR_PATH_NOT_FOUND;
    if (!failIfExists && destination.kind == EntryKind::Directory) return ERROR_ACCESS_DENIED;
    return 0;
}

std::uint32_t foreseenDirectoryFailure(const Look& parent)
{
    return parent.kind == EntryKind::Directory ? 0 : ERROR_PATH_NOT_FOUND;
}

bool deleteRefused(const Look& entry) { return entry.kind == EntryKind::Directory || entry.readOnly; }

}  // namespace platform

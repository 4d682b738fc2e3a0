// POSIX answers of look.h, kept to what fs_posix.cpp's copy does.

#include "platform/look.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace platform {

Look lookAt(const std::string& path, bool followLinks)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    struct stat st {};
    const int result = followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    Look look;
    if (result != 0) {
        look.code = static_cast<std::uint32_t>(errno);
        return look;
    }
    if (S_ISREG(st.st_mode)) look.kind = EntryKind::File;
    else if (S_ISDIR(st.st_mode)) look.kind = EntryKind::Directory;
    else look.kind = EntryKind::Other;
    return look;
}

// copyFile: an existing destination first (failIfExists), then the source must
// be a regular file, then the temporary file beside the destination, then the
// rename over it.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists)
{
    if (failIfExists && destination.kind != EntryKind::Missing) return EEXIST;
    if (source.kind == EntryKind::Missing) return source.code ? source.code : ENOENT;
    if (source.kind == EntryKind::Directory) return EISDIR;
    if (source.kind != EntryKind::File) return EINVAL;
    if (destinationDir.kind == EntryKind::Missing) return ENOENT;
    if (destinationDir.kind != EntryKind::Directory) return ENOTDIR;
    if (!failIfExists && destination.kind == EntryKind::Directory) return EISDIR;
    return 0;
}

std::uint32_t foreseenDirectoryFailure(const Look& parent)
{
    if (parent.kind == EntryKind::Missing) return ENOENT;
    if (parent.kind != EntryKind::Directory) return ENOTDIR;
    return 0;
}

bool deleteRefused(const Look& entry) { return entry.kind == EntryKind::Directory; }

}  // namespace platform

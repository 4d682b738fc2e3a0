#pragma once
// Looking at the file system without changing it or opening anything, and
// what the system's own calls would answer to what was seen: how a preview
// foresees the failures an install would meet before it writes.

#include <cstdint>
#include <string>

namespace platform {

enum class EntryKind {
    Missing,
    File,       // a regular file
    Directory,
    Other,      // a FIFO, a socket, a device; a link that is not followed
};

struct Look {
    EntryKind kind = EntryKind::Missing;
    bool readOnly = false;   // a file the system refuses to replace or delete
    std::uint32_t code = 0;  // for Missing: why the system found nothing
};

// What is under `path`, in the program's backslash form. `followLinks` looks
// through a link as opening the path would; otherwise the link itself is seen,
// as a rename or a delete would see it.
Look lookAt(const std::string& path, bool followLinks);

// The code a copy from `source` (looked at through links) to `destination`
// (not through links), whose directory is `destinationDir`, fails with before
// it writes anything; 0 when nothing seen predicts a failure. The codes and
// their order are those of platform::copyFile.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists);

// The code createDirectory fails with under a parent that looks so; 0 for none.
std::uint32_t foreseenDirectoryFailure(const Look& parent);

// Whether deleteFile would be refused for an entry that looks so.
bool deleteRefused(const Look& entry);

}  // namespace platform

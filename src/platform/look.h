#pragma once
// Looking at the file system without changing it or opening anything, and
// what the system's own calls would answer to what was seen: how a preview
// foresees the failures an install would meet before it writes.

#include <cstdint>
#include <memory>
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
    // For Missing: why the system found nothing; otherwise why what is
    // there may not be used (a link root may not follow).
    std::uint32_t code = 0;
};

// Looks at entries beneath directories the way the copy engine reaches them
// (see CopySession): an entry is in the program's backslash form, without
// "." or ".." components, and "" is the directory itself. Directories reached
// are kept open while the looker lives; not thread-safe.
class Looker {
public:
    Looker();
    ~Looker();
    Looker(const Looker&) = delete;
    Looker& operator=(const Looker&) = delete;

    // `followLinks` looks through a link as opening the entry would;
    // otherwise the link itself is seen, as a rename or a delete sees it.
    Look at(const std::string& base, const std::string& entry, bool followLinks);
    // What a copy to the entry meets: a link to a regular file is written
    // through, so the file is seen; any other link is replaced, so it is seen.
    Look atDestination(const std::string& base, const std::string& entry);
    // Whether a replacing copy of the source entry would leave the
    // destination entry as it is, decided as the copy engine decides it:
    // through a link as atDestination sees it, the same bytes (compared) and
    // what else the copy would give the file (on Linux its bits, time and
    // owner; on Windows its last-write time and read-only attribute).
    bool unchanged(const std::string& sourceBase, const std::string& sourceEntry, const std::string& destinationBase,
                   const std::string& destinationEntry);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What is under `path`, as given.
Look lookAt(const std::string& path, bool followLinks);

// The code an entry fails with before anything is looked at: one that climbs
// above its directory with "..", or one the system refuses to name (a device
// name on Windows). 0 for none. `entry` is cleaned as for Looker.
std::uint32_t foreseenEntryFailure(const std::string& entry, bool climbsAbove);

// The code a copy from `source` (looked at through links) to `destination`
// (as atDestination sees it), whose directory is `destinationDir`, fails with
// before it writes anything; 0 when nothing seen predicts a failure. The copy
// engine decides by this before it writes, in this order: the source, the
// destination's directory, the destination.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists);

// Whether a copy from `source` (through links) over `destination` (as
// atDestination sees it) may leave the destination as it is, so that the
// bytes are worth comparing: a replace over a regular file. It is decided
// before any failure foreseen of the destination (a read-only file the
// same copy left there before is no failure).
inline bool mayBeUnchanged(const Look& source, const Look& destination, bool failIfExists)
{
    return !failIfExists && source.kind == EntryKind::File && destination.kind == EntryKind::File &&
           destination.code == 0;
}

// The code createDirectory fails with under a parent that looks so; 0 for none.
std::uint32_t foreseenDirectoryFailure(const Look& parent);

// Whether deleteFile would be refused for an entry that looks so.
bool deleteRefused(const Look& entry);

}  // namespace platform

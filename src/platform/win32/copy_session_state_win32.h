#pragma once
// The copy engine's state on Win32, which its parts share: the copies, the
// deletes, the store of kept files and the files given back. Only the
// engine's own files include it.

#include "platform/fs.h"
#include "platform/look.h"
#include "platform/win32/files.h"
#include "platform/win32/guarded_tree.h"
#include "platform/win32/handle.h"
#include "platform/win32/joined_path.h"
#include "platform/win32/keep_win32.h"
#include "platform/win32/temporary_file.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using win32::directoryOf;
using win32::fail;
using win32::failWithLastError;
using win32::Handle;
using win32::nameOf;
using win32::withoutReadOnly;
using win32::writeAll;

namespace win32 {

// What a file was when found to hold the copy already: the commit leaves it
// alone only while it still is that file, unwritten since.
struct Identity {
    DWORD volume = 0;
    DWORD indexHigh = 0, indexLow = 0;
    LARGE_INTEGER changed{};
    bool known = false;
};

// Whether two open files hold the same `size` bytes, read from their starts.
bool sameBytesFromStart(HANDLE a, HANDLE b, std::uint64_t size);

// How many names the open file has.
DWORD linksOf(HANDLE file);

// The file at `path` (open in `held`, or not) copied into the store as `kept`, flushed; 0 or the code.
DWORD copiedIntoStore(const Handle& held, const std::string& path, const FileFacts& facts, const std::string& kept);

// The file at `path` opened for reading as itself: `held` where that is open
// already, else opened into `opened`; INVALID_HANDLE_VALUE (and the last error)
// where it may not be.
HANDLE heldOrOpened(const Handle& held, const std::string& path, Handle& opened);

}  // namespace win32

using win32::copiedIntoStore;
using win32::heldOrOpened;
using win32::Identity;
using win32::linksOf;
using win32::sameBytesFromStart;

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
    bool wasThere = false;  // something was at the destination: the copy replaces it
    bool same = false;
    Identity compared;
    bool stale = false;
    // Where the session uses a store: what the copy changes, and what keeps
    // the file it replaces there.
    StepFacts step;
    DWORD oldError = 0;    // the file replaced could not be looked at so
    bool mayLink = false;  // it will not be written: the store may share it
    // The file replaced, open for reading from its look until it is kept or
    // the copy is committed: the store's questions open it no second time.
    Handle old;
    std::string keptName;
    bool keptLinked = false;
    Handle keptCopy;  // held until the flush
    // A file given back: the facts it is given; `moving`, the source itself moved at the commit.
    bool restoring = false;
    FileFacts as;
    bool moving = false;
};

struct PreparedDelete::State {
    DWORD error = 0;
    std::string path;
    StepFacts step;
    Handle old;            // as a copy's: the file, open for reading until it is kept or deleted
    std::string moveInto;  // its name in the store, where the delete moves it there
};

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

}  // namespace platform

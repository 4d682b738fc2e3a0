#pragma once
// What the program needs from the file system, and no more. Paths use the
// program's backslash convention; each backend converts at this boundary.
// A failing call records its error code for lastError(), which keeps it until
// the next failing call, as the system's own last-error code does.

#include "platform/keep.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FindEntry {
    std::string name;  // as the system reports it, without directory
    bool isDirectory = false;
    bool isLink = false;  // a symbolic link or other reparse point
};

// One open directory search; closed when the object goes away.
class DirectorySearch {
public:
    DirectorySearch();
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    // `searchText` is a directory, one separator and a wildcard pattern
    // ("*.*" matches every name). False when the search cannot start or finds
    // nothing; otherwise `entry` holds the first match.
    bool findFirst(const std::string& searchText, FindEntry& entry);
    // False when there is no further entry or the search fails.
    bool findNext(FindEntry& entry);
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when the attribute query succeeds: some entry exists under `path`.
bool attributesExist(const std::string& path);

// Creates one directory; its parent must exist.
bool createDirectory(const std::string& path);

// Copies one file, paths as given: a CopySession of one copy between their
// directories, prepared, flushed and committed.
bool copyFile(const std::string& source, const std::string& destination, bool failIfExists);

// The processors this process may run on (its affinity, not the machine's count).
std::size_t processorsAvailable();

// A copy that has been made ready but not yet put in place: its content sits
// in a file on the destination's file system that has no name there (or a
// temporary one), and the copy holds it open.
class PreparedCopy {
public:
    PreparedCopy();
    // Drops the file (the destination stays as it was) or, once committed,
    // lets go of the file it replaced: the caller may do that on any thread.
    ~PreparedCopy();
    PreparedCopy(PreparedCopy&&) noexcept;
    PreparedCopy& operator=(PreparedCopy&&) noexcept;

    bool ok() const;
    std::uint32_t error() const;  // the code the prepare failed with
    std::uint64_t bytes() const;  // the size of the content held
    // Whether anything of it waits for a flush before its commit: not for a
    // destination left as it is, nor for a file moved into place.
    bool needsFlush() const;
    // What the copy changes, where its session uses a store (useStore).
    const StepFacts& step() const;
    // A commit refused it: another file took the place of the destination it
    // found already holding the copy, or that file was written meanwhile.
    // Prepared again (without comparing), it is made after all.
    bool stale() const;
    // Once committed: the destination already held the copy and was left as
    // it was; or something (a file, a link, a FIFO) was there and is replaced.
    bool leftAlone() const;
    bool replacedSomething() const;

    struct State;
    std::unique_ptr<State> state;
};

// A delete looked at and ready to be made, holding what it deletes.
class PreparedDelete {
public:
    PreparedDelete();
    ~PreparedDelete();
    PreparedDelete(PreparedDelete&&) noexcept;
    PreparedDelete& operator=(PreparedDelete&&) noexcept;

    bool ok() const;
    std::uint32_t error() const;
    const StepFacts& step() const;

    struct State;
    std::unique_ptr<State> state;
};

// Copies into one destination tree in two halves: prepares, which may run on
// several threads at once, and commits, which the caller makes on one thread
// in its own order. Where the platform cannot split a copy, prepare only
// notes what to do and commit does all of it.
//
// Every entry is beneath one of the session's two directories, cleaned as
// for Looker (no "." or ".." components; "" is the directory itself), and is
// reached from that directory: a path of any length works. Each failure that
// can be known without writing is decided, before anything is written, by
// foreseenCopyFailure, foreseenDirectoryFailure and deleteRefused on what the
// session sees, which is what a Looker sees. A destination that is a
// symbolic link to a regular file is written through: that file gets the new
// content, and the link stays. Run as root, a symbolic link on the way is
// followed only out of a directory of root's, or to what the owner of the
// directory it sits in owns; a step refused fails with ENOLINK.
class CopySession {
public:
    CopySession(const std::string& sourceDir, const std::string& destinationDir);
    ~CopySession();
    CopySession(const CopySession&) = delete;
    CopySession& operator=(const CopySession&) = delete;

    // How many prepared copies may be held at once without running out of
    // open files; at least one. Call it before the threads that open them start.
    std::size_t maxInFlight() const;
    // Whether a flush of the destination's file system costs a commit of all
    // of it, however few files it takes: fewer, larger batches then.
    bool flushesCommitEverything() const;
    // Whether the store that useStore opened keeps its files in directories
    // of their own ("PA/NAME"), so that the threads that link them there do
    // not queue for one directory's lock.
    bool storeHasDirectories() const;

    // Reads the source and writes its content, owner, mode and times.
    // With `compare`, a replace over a destination that already is what the
    // copy would make of it (decided as Looker::unchanged decides) writes
    // nothing: its commit leaves the file alone, unless another file took its
    // place or it was written meanwhile, when the copy is made then.
    // Thread-safe; never touches lastError().
    PreparedCopy prepare(const std::string& sourceEntry, const std::string& destinationEntry, bool failIfExists,
                         bool compare);
    // Starts putting a prepared copy's data on the disk without waiting, so
    // that a flush finds less left to write. Thread-safe; a failure shows
    // at the flush.
    void startWriting(PreparedCopy& copy);
    // Puts the data of every copy given on the disk; a copy that could not be
    // flushed is failed. Thread-safe.
    void flush(PreparedCopy* const* copies, std::size_t count);

    // Whether the destination directory `entry` is still to be made: nothing
    // is there, and its parent is. False with the code where it cannot be.
    bool directoryMissing(const std::string& entry, bool& missing);
    // Creates the destination directory `entry` where nothing is there; only
    // it, never a directory above it. True where something is there already;
    // `made` says whether this call made it.
    bool createDirectory(const std::string& entry, bool& made);
    // The destination entries of copies to come into one directory that
    // createDirectory made (each in it, by its name): the engine may get
    // their commits ready. Thread-safe; changes nothing.
    void expectCommits(const std::vector<std::string>& entries);
    // Puts a flushed copy in place: over what is there, or with failIfExists
    // only where nothing is (which is decided here, not at the prepare).
    bool commit(PreparedCopy& copy);
    // Flushes every directory that received or lost an entry since the last
    // call (and the files given back by a move), so that the changes survive
    // a power loss.
    bool flushDirectories();
    // Deletes one destination file, never what a link there points to.
    // False, deleting nothing, where nothing is or the delete is refused.
    bool deleteFile(const std::string& entry);
    // The same in two halves: looked at (and refused) first, then made.
    PreparedDelete prepareDelete(const std::string& entry);
    bool commitDelete(PreparedDelete& del);

    // From here on the files that steps replace or delete may be kept in the
    // directory `storeDir`: prepares say what each step changes, and each
    // flush of copies takes the store's file system too. False with the code
    // where the store cannot be reached; the steps are made all the same.
    bool useStore(const std::string& storeDir);
    // How the store's `name` stands for the file that the step replaces or
    // deletes; false with the code where it cannot be told (the file cannot
    // be read, say).
    bool storeHas(const PreparedCopy& copy, const std::string& name, InStore& found);
    bool storeHas(const PreparedDelete& del, const std::string& name, InStore& found);
    // Puts that file into the store as `name`: the file itself, linked there,
    // where it is on the store's file system and the step will not write it,
    // a copy otherwise; a delete on the store's file system moves it there as
    // it is made. False with the code, one copyFailureOf calls
    // DestinationExists where another step took the name meanwhile.
    bool keepInStore(PreparedCopy& copy, const std::string& name);
    bool keepInStore(PreparedDelete& del, const std::string& name);
    // Puts what was kept in the store on the disk.
    bool flushStore();

    // A file given back from the source tree (a store of kept files) to
    // `destinationEntry`, as `as` describes it (bits, time, and as root
    // owner): copied, or with `move` the source itself moved there at the
    // commit where both are on one file system. A destination that is a link
    // to a regular file is written through, as a copy writes it; where its
    // directory refuses new entries, the file there is written in place.
    PreparedCopy prepareRestore(const std::string& sourceEntry, const std::string& destinationEntry,
                                const FileFacts& as, bool move);
    // Removes the file at the destination `entry` that a copy made: a
    // read-only one too, as the bit keeps no file from going on Linux. True
    // where nothing is there.
    bool removeFile(const std::string& entry);
    // Removes the destination directory `entry` where it is empty; true
    // where it is not (`left` then says so) or nothing is there.
    bool removeDirectory(const std::string& entry, bool& left);
    // Removes what a killed copy left beside `entry`: its temporary, never
    // put in place. Nothing where there is none or a running one holds it.
    void removeLeftover(const std::string& entry);
    // The facts of the destination `entry`, a link to a regular file seen as
    // that file (which a copy writes through). False only where it cannot be
    // asked: a missing entry is Missing.
    bool destinationFacts(const std::string& entry, FileFacts& facts);
    // Whether the destination `destinationEntry` holds the bytes of the
    // source `sourceEntry`; false also where either is no regular file.
    bool holdsSource(const std::string& sourceEntry, const std::string& destinationEntry);
    // From here on the files that commits replace are held until
    // letGoOfReplaced, which lets go of them where nobody waits for it:
    // freeing their blocks is slow (a discard each, where the file system is
    // mounted so). Call it before maxInFlight.
    void holdReplaced();
    void letGoOfReplaced();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What a failed copy means to an install, from the code it failed with.
enum class CopyFailure {
    DestinationExists,  // any kind of entry
    NotFound,           // the source, or a directory on either path
    AccessDenied,
    Other,              // no space, an I/O error, a source that is no regular file...
};
CopyFailure copyFailureOf(std::uint32_t code);

// A failure for want of room (disk space, quota, open files), which copies
// made at the same time may have caused.
bool outOfRoom(std::uint32_t code);

// The code of a file whose content is not what it should hold.
std::uint32_t badContentCode();

bool deleteFile(const std::string& path);

// A regular file read from start to end in pieces, into the caller's buffer.
// Nothing else (a FIFO, a device, a socket) is opened: it could wait, or act
// on being opened. One that takes the file's place between the look and the
// open is opened without waiting and found out before more than the file's
// size is read from it. A stretch the system knows to hold no data (a hole in
// a sparse file) may come as a piece of that many zero bytes, never read.
class FileReader {
public:
    struct Piece {
        std::size_t size = 0;     // bytes placed in the buffer
        std::uint64_t zeros = 0;  // or, when not 0, a run of zero bytes placed nowhere
    };

    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool open(const std::string& path);
    // False at the end of the file, and on a read error (lastError() says which).
    bool next(char* buffer, std::size_t capacity, Piece& piece);

private:
    bool stillRegular();

    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;  // when it was opened
    std::uint64_t offset_ = 0;
    std::uint64_t dataEnd_ = 0;  // where the data found last ends
    bool askForHoles_ = true;
    bool checked_ = false;  // found a regular file also after opening
    bool ended_ = false;
};

// Whether `path` is a regular file (through links) that holds exactly
// `content`: what replaceFile then leaves alone.
bool holdsBytes(const std::string& path, const std::string& content);

// Replaces a file's whole content by `content`, unless it holds it already:
// written beside it under its temporary name, flushed and renamed over it,
// so the old content survives any failure and a power loss.
// A link's target is replaced, not the link; a path that is not a regular
// file, or a file whose directory refuses new entries, is written in place.
bool replaceFile(const std::string& path, const std::string& content);

// A content too large to be held whole: `content(n, piece)` points `piece` at
// its piece number n until the next call, asked for from 0 on (and from 0
// again where the writing starts over); false where there is no piece n.
using ContentPieces = std::function<bool(std::size_t n, std::string_view& piece)>;
// replaceFile for such a content, written however the file stands.
bool replaceFile(const std::string& path, const ContentPieces& content);
// `content` as one piece, which it must outlive.
ContentPieces wholeContent(const std::string& content);

// Appends bytes to a file, creating it when missing.
bool appendFile(const std::string& path, const std::string& content);

// A file appended to again and again, held open between the appends (the
// journal of a running install, written before each flush): one write each.
class AppendingFile {
public:
    AppendingFile() = default;
    ~AppendingFile();
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;
    // Appends to the file at `path`, opened (and created) at the first
    // append; false with the system's code recorded. Whole or not at all: a
    // write that fails midway is cut off again.
    bool append(const std::string& path, const std::string& content);
    // Sets aside room on the disk for `bytes` more beyond what the file
    // holds, so that appends into it do not run out; false with the code
    // recorded where there is no such room. A file system that cannot set
    // room aside is taken as it is (true).
    bool reserve(std::uint64_t bytes);
    // Gives back the room reserved and not used.
    void release();
    // Lets go of the file: before it is removed.
    void close();

private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;  // what the file holds, whole
    bool reserved_ = false;
};

// Copies up to `size` characters of the executable's full path into `buffer`,
// without a terminator when it fills the buffer; returns how many it copied.
std::size_t moduleFileName(char* buffer, std::size_t size);

std::uint32_t lastError();
void setLastError(std::uint32_t code);

// The system's text for an error code; false when it has none.
bool errorText(std::uint32_t code, std::string& text);

}  // namespace platform

#pragma once
// What the program needs from the file system, and no more. Paths use the
// program's backslash convention; each backend converts at this boundary.
// A failing call records its error code for lastError(), which keeps it until
// the next failing call, as the system's own last-error code does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// Copies one file. No destination ever holds a partial copy: the content goes
// to a temporary file beside it that replaces it (or, with failIfExists, is
// linked in only where no such entry exists) once it is complete.
bool copyFile(const std::string& source, const std::string& destination, bool failIfExists);

// What a failed copy means to an install, from the code it failed with.
enum class CopyFailure {
    DestinationExists,  // any kind of entry
    NotFound,           // the source, or a directory on either path
    AccessDenied,
    Other,              // no space, an I/O error, a source that is no regular file...
};
CopyFailure copyFailureOf(std::uint32_t code);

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

// Replaces a file's whole content by `content`: written beside it and renamed
// over it, so the old content survives any failure. A path that is a link or
// not a regular file is written through in place.
bool replaceFile(const std::string& path, const std::string& content);

// Appends bytes to a file, creating it when missing.
bool appendFile(const std::string& path, const std::string& content);

// Copies up to `size` characters of the executable's full path into `buffer`,
// without a terminator when it fills the buffer; returns how many it copied.
std::size_t moduleFileName(char* buffer, std::size_t size);

std::uint32_t lastError();
void setLastError(std::uint32_t code);

// The system's text for an error code; false when it has none.
bool errorText(std::uint32_t code, std::string& text);

}  // namespace platform

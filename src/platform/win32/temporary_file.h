#pragma once
// A file being written beside its destination before it takes its place.
// Every call leaves its failure's code in the calling thread's GetLastError,
// never in the program's lastError(): the copies are prepared on many threads.

#include "platform/win32/handle.h"

#include <cstdint>
#include <string>

namespace platform::win32 {

// The attributes a copy carries over from its source, as the system's copy does.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Under the destination's temporary name (temporary_name.h), held open from
// its creation until it has taken its place or is gone, shared for nothing
// but the move: another install that finds the name sees it is in use. A
// killed run's leftover under that name (held by nobody) is removed when the
// name is needed again.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // In `directory` ("" or ending in a separator), for the destination `name`.
    bool create(const std::string& directory, const std::string& name);
    HANDLE handle() const { return file_.get(); }

    // Puts the flushed file at `destination`: over what is there, or only
    // where nothing is. A sharing violation is tried again for a moment, and
    // with `waitWhenDenied` so is a replace denied access: the answer, on some
    // systems and under Wine, while another program holds the old file open.
    bool moveTo(const std::string& destination, bool replace, bool waitWhenDenied);
    // Removes the file, unless it took its place; the last error stays.
    void discard();

  private:
    std::string path_;
    Handle file_;
};

// Removes a killed run's temporary for the destination `name` in
// `directory` ("" or ending in a separator), unless a running one holds it.
void removeLeftoverOf(const std::string& directory, const std::string& name);

// Whether a failure to make or move the temporary may be met by writing the
// destination in place, as the system's copy writes it.
bool inPlaceMayHelp(DWORD code);

// The destination opened to be overwritten in place, shared as another
// program that holds it open for writing may share it.
Handle openToOverwrite(const std::string& path);

// Reads `from` from its start to its end into `to` from its start; `to`
// ends where `from` does. `bytes` receives how many were copied.
bool copyContent(HANDLE from, HANDLE to, std::uint64_t& bytes);

// Gives the open file the times and attributes in `given` (a value of 0 leaves one as it is).
bool giveBasicInfo(HANDLE file, const FILE_BASIC_INFO& given);

}  // namespace platform::win32

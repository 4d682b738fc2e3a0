#pragma once
// What the copy engine and an undo share of the way back on Windows.

#include "platform/keep.h"
#include "platform/win32/handle.h"

#include <cstdint>
#include <string>

namespace platform::win32 {

// Times as FileFacts has them, since 1970, and back.
std::int64_t nanosecondsOf(const FILETIME& time);
std::int64_t nanosecondsOf(const LARGE_INTEGER& time);
LARGE_INTEGER fileTimeOf(std::int64_t nanoseconds);

// `path` itself opened, a link or a directory too; invalid with the code in GetLastError.
Handle openAsItself(const std::string& path, DWORD access);

// The facts of an open file; false, leaving `facts` alone, with the code in GetLastError.
bool factsOf(HANDLE file, FileFacts& facts);

// The content of the open file `from` copied into the new file `kept`, which
// `copy` then holds open to be flushed. 0 or the code; nothing left behind on a failure.
DWORD copyInto(HANDLE from, const std::string& kept, Handle& copy);

// Nothing there, or no directory on the way to it.
bool missing(DWORD code);

// Attributes without the read-only bit, as a file may be replaced or deleted with.
DWORD withoutReadOnly(DWORD attributes);

// What a file given back is given: its last-write time and attributes.
FILE_BASIC_INFO basicInfoOf(const FileFacts& as);

}  // namespace platform::win32

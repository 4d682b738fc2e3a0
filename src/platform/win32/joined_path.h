#pragma once

#include "platform/look.h"

#include <string>

namespace platform::win32 {

// An entry beneath a directory as one path for the system: the directory,
// one backslash, the entry ("" is the directory itself).
std::string joinedPath(const std::string& base, const std::string& entry);

// The file a link at `path` finally leads to, as the system names it; the
// path itself where it leads to no file or cannot be asked.
std::string finalPath(const std::string& path);

// What a copy to `path` meets: through a link to a file, which it writes
// through (`throughLink` then set), otherwise the entry itself.
Look destinationAt(const std::string& path, bool& throughLink);

// Whether the file at `destination` (through links) already is what copying
// `source` would make of it: the same bytes, compared, the same last-write
// time and the same read-only attribute.
bool holdsCopyOf(const std::string& source, const std::string& destination);

}  // namespace platform::win32

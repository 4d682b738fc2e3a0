#pragma once

#include "platform/look.h"

#include <string>

namespace platform::win32 {

// An entry beneath a directory as one path for the system: the directory,
// one backslash, the entry ("" is the directory itself).
std::string joinedPath(const std::string& base, const std::string& entry);

// What a copy to `path` meets: through a link to a file, which it writes
// through (`throughLink` then set), otherwise the entry itself.
Look destinationAt(const std::string& path, bool& throughLink);

}  // namespace platform::win32

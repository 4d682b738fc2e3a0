#pragma once

#include <string>

namespace platform::win32 {

// An entry beneath a directory as one path for the system: the directory,
// one backslash, the entry ("" is the directory itself).
std::string joinedPath(const std::string& base, const std::string& entry);

}  // namespace platform::win32

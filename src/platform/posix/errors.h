#pragma once
// The last error of the calling thread, as the system's own last-error code
// is kept: the copies prepared on other threads never change the code that
// the failing call left for its box.

#include <cerrno>
#include <string>

namespace platform::posix {

// Records `code` and returns false.
bool fail(int code);
bool failWithErrno();

// The program's backslashes become slashes here and nowhere else.
std::string toNative(std::string path);

// "." for a name without a directory, "/" for one in the root.
std::string parentOf(const std::string& nativePath);
std::string baseName(const std::string& nativePath);

}  // namespace platform::posix

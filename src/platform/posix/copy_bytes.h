#pragma once
// Moving bytes from one open file to another.

#include <cstddef>

#include <sys/stat.h>

namespace platform::posix {

// False with errno set when a write fails.
bool writeAll(int fd, const char* data, std::size_t size);

// The content of the regular file `in`, described by `st`, into `out`; a hole
// in the source stays a hole; `shared`, where given, tells whether it shares
// the source's blocks (nothing of it was written). False with errno set.
bool copyContent(int in, int out, const struct stat& st, bool* shared = nullptr);

}  // namespace platform::posix

#pragma once

#include <sys/types.h>

namespace platform::posix {

// The process's umask, read once without changing it for other threads.
mode_t processUmask();

}  // namespace platform::posix

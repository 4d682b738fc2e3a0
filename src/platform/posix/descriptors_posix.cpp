#include "platform/posix/descriptors.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>

namespace platform::posix {

// Once the process has threads, each growth of the table (it doubles) waits
// for every processor to pass through the scheduler (12-16 ms measured), on
// whichever thread opens the file. Grown once while one thread runs, it costs nothing.
void reserveDescriptors(long count)
{
    const Fd any{::open("/", O_PATH | O_CLOEXEC)};
    if (!any.valid()) return;
    const int top = ::fcntl(any.get(), F_DUPFD_CLOEXEC, static_cast<int>(std::max(1L, count) - 1));
    if (top >= 0) ::close(top);
}

long openDescriptors()
{
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* d = ::readdir(dir))
            if (d->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

}  // namespace platform::posix

#include "platform/posix/descriptors.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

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

long raiseOpenFileLimit(long wanted)
{
    const auto want = static_cast<rlim_t>(wanted);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(limit.rlim_max, want);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, want));
}

}  // namespace platform::posix

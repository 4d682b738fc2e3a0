// What the process may use: its processors, its umask.

#include "platform/fs.h"

#include "platform/posix/process.h"

#include <algorithm>
#include <cstdio>

#include <sched.h>
#include <sys/stat.h>

namespace platform {

std::size_t processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, not those installed; if the call fails, the
    // answer is 1.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

namespace posix {

mode_t processUmask()
{
    // Runs once, even when threads arrive together; a later change of the umask is not seen.
    static const mode_t mask = [] {
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value);
        }
        // The call can only read the mask by replacing it, so this comes last and the old value is
        // put back at once.
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

}  // namespace posix
}  // namespace platform

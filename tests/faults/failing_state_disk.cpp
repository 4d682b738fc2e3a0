// Loaded into the real program with LD_PRELOAD: the one write, link,
// directory or reservation numbered VENDIX_TEST_FAIL_AT (from 1) that goes
// into the directory VENDIX_TEST_FAIL_UNDER fails as on a full disk (ENOSPC),
// and only that one, so that a table over the number reaches every point
// where keeping a way back can run out of room.

#include "interposing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

using interposing::real;

namespace {

std::atomic<long> g_seen{0};

// Whether the directory or file `fd` names (AT_FDCWD: the working directory)
// with `name` after it lies under the directory the fault is for.
bool underFaultyDirectory(int fd, const char* name)
{
    const char* under = std::getenv("VENDIX_TEST_FAIL_UNDER");
    if (!under || !*under) return false;
    char path[PATH_MAX] = "";
    if (name && name[0] == '/') {
        std::snprintf(path, sizeof path, "%s", name);
    } else {
        char link[64];
        std::snprintf(link, sizeof link, fd == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, path, sizeof path - 1);
        if (n < 0) return false;
        path[n] = '\0';
    }
    return std::strncmp(path, under, std::strlen(under)) == 0;
}

// True for the numbered operation into the directory: it is to fail, and
// the file VENDIX_TEST_FAIL_LOG says that it did (made by the system call
// itself, past the stand-ins here).
bool failsNow(int fd, const char* name = nullptr)
{
    const char* at = std::getenv("VENDIX_TEST_FAIL_AT");
    if (!at || !underFaultyDirectory(fd, name) || ++g_seen != std::atol(at)) return false;
    if (const char* log = std::getenv("VENDIX_TEST_FAIL_LOG"))
        ::close(static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
    return true;
}

}  // namespace

// As a disk fills in the middle of a write: part of it lands, then it fails.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!failsNow(fd)) return next(fd, data, size);
    if (size > 1) (void)next(fd, data, size / 2);
    return errno = ENOSPC, -1;
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t at)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (failsNow(fd)) return errno = ENOSPC, -1;
    return next(fd, data, size, at);
}

extern "C" ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags)
{
    static const auto next = real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    if (failsNow(out)) return errno = ENOSPC, -1;
    return next(in, inAt, out, outAt, size, flags);
}

extern "C" int fallocate64(int fd, int mode, off_t at, off_t size)
{
    static const auto next = real<int (*)(int, int, off_t, off_t)>("fallocate64");
    if (failsNow(fd)) return errno = ENOSPC, -1;
    return next(fd, mode, at, size);
}

extern "C" int fallocate(int fd, int mode, off_t at, off_t size)
{
    static const auto next = real<int (*)(int, int, off_t, off_t)>("fallocate");
    if (failsNow(fd)) return errno = ENOSPC, -1;
    return next(fd, mode, at, size);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (failsNow(toDir, to)) return errno = ENOSPC, -1;
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (failsNow(toDir, to)) return errno = ENOSPC, -1;
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int mkdirat(int dir, const char* path, mode_t mode)
{
    static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    if (failsNow(dir, path)) return errno = ENOSPC, -1;
    return next(dir, path, mode);
}

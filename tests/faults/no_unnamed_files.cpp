// Loaded into the real program with LD_PRELOAD, it stands in for a file
// system without unnamed temporary files (vfat, NFS, CIFS, many FUSE file
// systems): asking for one fails as it fails there.

#include "interposing.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

using interposing::modeOf;
using interposing::real;
using interposing::asksUnnamed;

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (asksUnnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (asksUnnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (asksUnnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (asksUnnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dirfd, path, flags, mode);
}

// With VENDIX_TEST_NO_LOCKS set it also stands in for a file system that
// keeps no locks (NFS without its lock service).
extern "C" int flock(int fd, int operation)
{
    static const bool refused = std::getenv("VENDIX_TEST_NO_LOCKS") != nullptr;
    if (refused) return errno = ENOLCK, -1;
    static const auto next = real<int (*)(int, int)>("flock");
    return next(fd, operation);
}

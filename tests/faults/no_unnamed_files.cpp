// Loaded into the real program with LD_PRELOAD, it stands in for a file
// system without unnamed temporary files (vfat, NFS, CIFS, many FUSE file
// systems): asking for one fails as it fails there.

#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

bool unnamed(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t modeOf(int flags, va_list args)
{
    return ((flags & O_CREAT) || unnamed(flags)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename Real> Real real(const char* name)
{
    return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dirfd, path, flags, mode);
}

#pragma once
// What a stand-in for the C library's open calls needs: the mode argument
// the caller passed, whether it asks for an unnamed file, and the real call.

#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace interposing {

inline bool asksUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// Only a creating open passes a mode; reading one otherwise is undefined.
inline mode_t modeOf(int flags, va_list args)
{
    return ((flags & O_CREAT) || asksUnnamed(flags)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The call this stand-in hides, looked up once by the caller.
template <typename Real> Real real(const char* name) { return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name)); }

}  // namespace interposing

/*
 * Keeps one error code per thread and sorts errno values into a message, a kind of copy failure or
 * a shortage of room. A failing call stores its code through the posix helpers, and lastError
 * reads it back on the same thread. The other helpers turn backslashes into slashes and split
 * paths.
 */
#include "platform/posix/errors.h"

#include "platform/fs.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

thread_local std::uint32_t g_lastError = 0;

}  // namespace

namespace posix {

// The result is false whatever the code, so a caller can record and return in one statement.
bool fail(int code)
{
    g_lastError = static_cast<std::uint32_t>(code);
    return false;
}

// Call it before anything else that may change errno.
bool failWithErrno() { return fail(errno); }

std::string toNative(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so the result is never empty.
std::string parentOf(const std::string& nativePath)
{
    const auto slash = nativePath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return nativePath.substr(0, slash);
}

std::string baseName(const std::string& nativePath)
{
    const auto slash = nativePath.rfind('/');
    // A path ending in a slash gives an empty name.
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

}  // namespace posix

std::uint32_t lastError() { return g_lastError; }

void setLastError(std::uint32_t code) { g_lastError = code; }

bool errorText(std::uint32_t code, std::string& text)
{
    const char* message = std::strerror(static_cast<int>(code));
    // On failure text keeps what it held.
    if (!message || !*message) return false;
    text = message;
    return true;
}

CopyFailure copyFailureOf(std::uint32_t code)
{
    switch (code) {
    case EEXIST: return CopyFailure::DestinationExists;
    case ENOENT:
    case ENOTDIR: return CopyFailure::NotFound;
    case EACCES:
    case EPERM: return CopyFailure::AccessDenied;
    default: return CopyFailure::Other;
    }
}

std::uint32_t badContentCode() { return EBADMSG; }

bool outOfRoom(std::uint32_t code)
{
    return code == ENOSPC || code == EDQUOT || code == EMFILE || code == ENFILE || code == ENOMEM;
}

}  // namespace platform

// The install log: a file written line by line as the run goes.

#include "platform/console.h"

#include "platform/posix/copy_bytes.h"
#include "platform/posix/errors.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

using namespace posix;

LogFile::~LogFile()
{
    if (handle_ >= 0 && !standardOutput_) ::close(static_cast<int>(handle_));
}

bool LogFile::open(const std::string& path)
{
    // Without O_NONBLOCK a FIFO nobody reads would hold the run before its first step.
    const int fd = ::open(toNative(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return failWithErrno();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    handle_ = fd;
    return true;
}

// A terminal takes what a file takes here.
void LogFile::useStandardOutput()
{
    standardOutput_ = true;
    handle_ = STDOUT_FILENO;
}

bool LogFile::writeText(std::string_view bytes) { return write(textForFile(bytes)); }

bool LogFile::writeBytes(std::string_view bytes) { return write(bytes); }

bool LogFile::write(std::string_view bytes)
{
    if (handle_ < 0) return fail(EBADF);
    return writeAll(static_cast<int>(handle_), bytes.data(), bytes.size()) || failWithErrno();
}

}  // namespace platform

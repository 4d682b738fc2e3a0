/*
 * Writes bytes straight to standard output or error through one loop that finishes short writes,
 * and turns backslash paths into slash ones.
 */
#include "platform/console.h"

#include <cerrno>

#include <unistd.h>

namespace platform {
namespace {

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal came before any byte was taken, so the same text is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // If 3 of 10 bytes went out, the next round sends the other 7; a failure then returns
        // false with those 3 already written.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool writeStandardOutput(std::string_view utf8) { return writeAll(STDOUT_FILENO, utf8); }

bool writeStandardError(std::string_view utf8) { return writeAll(STDERR_FILENO, utf8); }

bool writeBytesForTerminal(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }

std::string terminalPath(std::string path)
{
    // Every byte written, so that the compiler can do many at a time.
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
}

}  // namespace platform

// The executable's own path, as it was started.

#include "platform/fs.h"

#include "platform/posix/errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

bool sameFile(const std::string& path, const struct stat& target)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

// The path the program was started under, as the shell found it: a symbolic
// link keeps its own name, as a renamed copy does. Empty when argv[0] does not
// lead to the running executable (a caller may pass any text there).
std::string invokedPath()
{
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0) return {};
    const std::string name = program_invocation_name ? program_invocation_name : "";
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        std::string path = name;
        if (path.front() != '/') {
            char cwd[PATH_MAX];
            if (!::getcwd(cwd, sizeof cwd)) return {};
            path = std::string(cwd) + "/" + path;
        }
        return sameFile(path, self) ? path : std::string();
    }
    const char* searchPath = std::getenv("PATH");
    std::string_view dirs = searchPath ? searchPath : "";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir{dirs.substr(0, colon)};
        if (dir.empty()) dir = ".";
        const std::string path = dir + "/" + name;
        if (sameFile(path, self)) return path;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

std::size_t moduleFileName(char* buffer, std::size_t size)
{
    std::string path = invokedPath();
    if (path.empty()) {
        char resolved[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved);
        if (n <= 0) {
            failWithErrno();
            return 0;
        }
        path.assign(resolved, static_cast<std::size_t>(n));
    }
    const std::size_t length = std::min(path.size(), size);
    std::replace_copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length), buffer, '/', '\\');
    if (length < size) buffer[length] = '\0';
    return length;
}

}  // namespace platform

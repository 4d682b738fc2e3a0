// The path helpers on any text: no crash, and the rules they promise hold.

#include "util/paths.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string path = input;
    normalizePath(path);
    // Slashes become backslashes, runs only shrink, a UNC prefix adds at most one.
    if (path.find('/') != std::string::npos || path.size() > input.size() + 1) std::abort();

    std::string dir = "kept dir", file = "kept file";
    splitPath(input, dir, file);
    const auto separator = input.rfind('\\');
    if (separator == std::string::npos) {
        if (dir != "kept dir" || file != "kept file") std::abort();
    } else {
        if (dir != input.substr(0, separator)) std::abort();
        const std::string rest = input.substr(separator + 1);
        if (file != (rest.empty() ? "kept file" : rest)) std::abort();
    }

    const std::string title = titleFromModulePath(input);
    if (title.size() > input.size() || title.find('\\') != std::string::npos) std::abort();
    return 0;
}

#include "install/kept_names.h"

#include <cinttypes>
#include <cstdio>

// The path's FNV-1a hash, its size and time: a file switched away from and
// back to meets its own kept copy under the same name.
std::string keptFileName(const std::string& path, const platform::FileFacts& facts)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[80];
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%" PRIu64 "-%" PRId64, hash, facts.size, facts.modified);
    return name;
}


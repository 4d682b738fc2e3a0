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


namespace {

// Names of other contents tried before a file is kept under a name of its own after all.
constexpr int kKeptNamesTried = 8;

}  // namespace

std::vector<std::string> keptFileNames(const std::string& path, const platform::FileFacts& facts, bool inDirectories)
{
    const std::string base = keptFileName(path, facts);
    // In one of up to 256 directories, named by the hash's first two digits.
    const std::string dir = inDirectories ? base.substr(0, 2) + "/" : "";
    std::vector<std::string> names;
    names.reserve(kKeptNamesTried + 1);
    for (int n = 0; n < kKeptNamesTried; ++n) names.push_back(dir + (n == 0 ? base : base + "." + std::to_string(n)));
    names.push_back(dir + base + "." + std::to_string(platform::processNumber()) + "." + std::to_string(facts.inode));
    return names;
}

#include "platform/temporary_name.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

constexpr char kTemporaryPrefix[] = ".vendix-";
constexpr char kTemporarySuffix[] = ".tmp";
// Room for the prefix, the slot and the suffix in a name of at most 255 bytes.
constexpr std::size_t kLongestCarriedName = 240;

std::string hashOf(const std::string& name)
{
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char text[20];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

std::string temporaryName(const std::string& name, int slot)
{
    return kTemporaryPrefix + (name.size() <= kLongestCarriedName ? name : hashOf(name)) + "." +
           std::to_string(slot) + kTemporarySuffix;
}

}  // namespace platform

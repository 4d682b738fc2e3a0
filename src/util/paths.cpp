#include "util/paths.h"

#include "platform/fs.h"

#include <string_view>

namespace {

constexpr std::string_view kSeparator = "\\";
constexpr std::string_view kDoubledSeparator = "\\\\";
constexpr std::string_view kTripledSeparator = "\\\\\\";
constexpr std::string_view kExecutableExtension = ".exe";
constexpr std::size_t kModulePathBuffer = 260;  // MAX_PATH; the system is told one less

// Left to right, non-overlapping; what is put in is never scanned again.
// Most paths hold nothing to replace: those cost a search and no allocation.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    auto found = text.find(from);
    if (found == std::string::npos) return;
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (; found != std::string::npos; found = text.find(from, start)) {
        result.append(text, start, found - start);
        result.append(to);
        start = found + from.size();
    }
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

}  // namespace

void normalizePath(std::string& path)
{
    // Both loops go through every byte without a way out, so that the compiler
    // can take many at a time: most paths have no run to shorten.
    for (char& c : path) c = c == '/' ? '\\' : c;
    const char* text = path.data();
    unsigned char doubled = 0;
    for (std::size_t i = 1; i < path.size(); ++i) doubled |= (text[i - 1] == '\\') & (text[i] == '\\');
    if (!doubled) return;
    replaceAll(path, kTripledSeparator, kDoubledSeparator);
    const bool uncPrefix = path.starts_with(kDoubledSeparator);
    replaceAll(path, kDoubledSeparator, kSeparator);
    if (uncPrefix) path.insert(0, kSeparator);
}

bool pathExists(const std::string& path)
{
    if (path.empty()) return false;
    return platform::attributesExist(path);
}

void splitPath(const std::string& path, std::string& dir, std::string& file)
{
    const auto separator = path.rfind(kSeparator);
    if (separator == std::string::npos) return;
    dir = path.substr(0, separator);
    if (separator + 1 < path.size()) file = path.substr(separator + 1);
}

std::string moduleFileName()
{
    char buffer[kModulePathBuffer];
    const std::size_t length = platform::moduleFileName(buffer, kModulePathBuffer - 1);
    return std::string(buffer, length);
}

std::string programTitle() { return titleFromModulePath(moduleFileName()); }

std::string titleFromModulePath(const std::string& path)
{
    const auto separator = path.rfind(kSeparator);
    std::string title;
    if (separator != std::string::npos && separator + 1 < path.size()) title = path.substr(separator + 1);
    const auto extension = title.rfind(kExecutableExtension);
    if (extension != std::string::npos) title.erase(extension);
    return title;
}

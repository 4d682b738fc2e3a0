#include "app/profiles.h"

#include "app/lister.h"
#include "platform/fs.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr char kConfigSuffix[] = "\\config";
constexpr char kEndOfFile = '\x1A';  // Ctrl-Z ends a file read in text mode

unsigned char foldCase(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

void applyConfigLine(std::string_view line, Profile& profile)
{
    if (line.size() < 2) return;
    const std::string rest{line.substr(1)};
    switch (line.front()) {
    case '=': profile.name = rest; break;
    case '+': profile.replaceList.push_back(rest); break;
    case '-': profile.deleteList.push_back(rest); break;
    case '*': profile.addList.push_back(rest); break;
    default: break;
    }
}

}  // namespace

int compareNoCase(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = foldCase(a[i]);
        const unsigned char y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A stable sort with this comparison gives exactly the order of an exchange
// sort that swaps only neighbours comparing greater, without its square cost.
void sortProfileDirs(std::vector<std::string>& profileDirs)
{
    std::stable_sort(profileDirs.begin(), profileDirs.end(),
                     [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
}

// Text-mode reading: a Ctrl-Z ends the file, a CR directly before an LF belongs
// to the line end, and a last line without a line end still counts.
void readProfileConfig(const std::string& path, Profile& profile)
{
    std::string content;
    platform::readFile(path, content);  // a read error ends the file where it struck
    std::string_view text{content};
    text = text.substr(0, text.find(kEndOfFile));
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        applyConfigLine(line, profile);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void loadProfiles(const std::string& profilesRoot, std::vector<Profile>& profiles)
{
    std::string root = profilesRoot;
    if (!root.empty() && !root.ends_with('\\')) root += '\\';

    std::vector<std::string> profileDirs;
    listDirectory(root, "*.*", profileDirs, LIST_DIRS);
    sortProfileDirs(profileDirs);

    for (std::string& entry : profileDirs) {
        Profile profile;
        readProfileConfig(entry + kConfigSuffix, profile);
        if (profile.name.empty()) continue;
        profile.dir = std::move(entry);
        profiles.push_back(std::move(profile));
    }
}

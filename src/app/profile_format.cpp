#include "app/profile_format.h"

#include "app/profiles.h"
#include "util/text.h"

namespace {

constexpr char kConfigSuffix[] = "\\config";

}  // namespace

void applyConfigLine(std::string_view line, Profile& profile)
{
    if (line.size() < 2) return;
    const std::optional<RecordKind> kind = recordKind(line.front());
    if (!kind) return;
    const std::string_view rest = line.substr(1);
    switch (*kind) {
    case RecordKind::Name: profile.name.assign(rest); break;
    case RecordKind::Delete: profile.deleteList.emplace_back(rest); break;
    case RecordKind::Replace: profile.replaceList.emplace_back(rest); break;
    case RecordKind::Add: profile.addList.emplace_back(rest); break;
    }
}

std::string configFilePath(const std::string& profileDir) { return profileDir + kConfigSuffix; }

std::optional<std::size_t> matchingProfile(const std::vector<Profile>& profiles, const std::string& packageName)
{
    const std::string suffix = "\\" + packageName;
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (profiles[i].dir.ends_with(suffix)) match = i;
    return match;
}

std::string composePackageRecord(const Profile& profile)
{
    std::string record = "[PACKAGE]\nNAME=";
    record += profile.name;
    record += "\n";
    record += "DIR=";
    record += profile.dir;
    record += "\n";
    return record;
}

std::string packageRecordBytes(const Profile& profile) { return textModeBytes(composePackageRecord(profile)); }

#pragma once
// The profile format: what each line of a config file records, where a
// profile's config file stands, how /packg= names a profile, and the package
// record an install leaves. The reader, the checker, the dialog, the preview
// and the install all take it from here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Profile;

enum class RecordKind { Name, Delete, Replace, Add };

// The first character of a config line that makes it a record.
inline constexpr char kNameMarker = '=';
inline constexpr char kDeleteMarker = '-';
inline constexpr char kReplaceMarker = '+';
inline constexpr char kAddMarker = '*';

// What a line beginning with `marker` records, if anything. Asked of every
// line a config holds, so the reader's loop sees it whole.
constexpr std::optional<RecordKind> recordKind(char marker)
{
    switch (marker) {
    case kNameMarker: return RecordKind::Name;
    case kDeleteMarker: return RecordKind::Delete;
    case kReplaceMarker: return RecordKind::Replace;
    case kAddMarker: return RecordKind::Add;
    default: return std::nullopt;
    }
}

// A line of 2 or more characters that begins with a marker: its rest, unchanged,
// becomes the name or joins a list. Any other line changes nothing.
void applyConfigLine(std::string_view line, Profile& profile);

// The config file of the profile directory `profileDir`.
std::string configFilePath(const std::string& profileDir);

// The position of the last profile whose directory ends with a backslash
// followed by `packageName`, compared byte for byte; none when no profile does.
std::optional<std::size_t> matchingProfile(const std::vector<Profile>& profiles, const std::string& packageName);

// "[PACKAGE]", "NAME=" with the display name, "DIR=" with the profile's
// directory as the catalogue holds it; LF line ends, as written in text mode.
std::string composePackageRecord(const Profile& profile);

// The same record as its bytes reach the disk: CR LF line ends.
std::string packageRecordBytes(const Profile& profile);

#pragma once
// The catalogue of installable profiles and the reader of their config files.

#include "app/profile_format.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Profile {
    std::string dir;   // full path of the profile directory, never ending in a backslash
    std::string name;  // display name; never empty in the catalogue
    std::vector<std::string> deleteList;
    std::vector<std::string> replaceList;
    std::vector<std::string> addList;
};

// Every sub-directory of `profilesRoot` whose config names it, in directory
// name order, appended to `profiles`.
void loadProfiles(const std::string& profilesRoot, std::vector<Profile>& profiles);

// The root as the catalogue joins names to it: one backslash appended unless
// it is empty or ends in one.
std::string profilesPrefix(const std::string& profilesRoot);

// The prefix followed by each sub-directory's name, in catalogue order: the
// candidates that loadProfiles reads.
std::vector<std::string> listProfileDirs(const std::string& prefix);

// False for a directory name that holds a backslash, a CR or an LF: never a profile.
bool isAddressableName(std::string_view name);

// Ascending by case-insensitive name (only A-Z fold); equal names keep their order.
void sortProfileDirs(std::vector<std::string>& profileDirs);

// Fills `profile` from the config file at `path`; a file that cannot be read,
// is no regular file or has a record line longer than 1 MiB leaves it empty.
void readProfileConfig(const std::string& path, Profile& profile);

// Told where each line of a config stands, for a report about the file.
// Lines count from 1.
class ConfigListener {
public:
    virtual ~ConfigListener() = default;
    // A line of two or more characters beginning with a record marker, as applied.
    virtual void recordLine(std::size_t number, RecordKind kind) = 0;
    // An ignored line that begins with a blank, a tab or the byte 0xEF (the
    // start of a UTF-8 byte-order mark): its first bytes, up to 64.
    virtual void ignoredLine(std::size_t number, std::string_view start) = 0;
    // The file holds a CR but no LF: its lines end in CR alone, so all of it
    // was read as line 1.
    virtual void carriageReturnsOnly() = 0;
};

enum class ConfigRead {
    Read,
    NotOpened,  // platform::lastError() says why
    TooLong,    // line `tooLongLine` is longer than 1 MiB; the profile is left empty
};

// readProfileConfig, telling `listener` about the lines as they are read.
ConfigRead readProfileConfig(const std::string& path, Profile& profile, ConfigListener& listener,
                             std::size_t& tooLongLine);

// Compares as the run time does under a single-byte code page: A-Z fold to
// lower case, every other byte by unsigned value.
int compareNoCase(const std::string& a, const std::string& b);

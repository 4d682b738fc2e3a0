#pragma once
// The catalogue of installable profiles and the reader of their config files.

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

// False for a directory name that holds a backslash, a CR or an LF: never a profile.
bool isAddressableName(std::string_view name);

// Ascending by case-insensitive name (only A-Z fold); equal names keep their order.
void sortProfileDirs(std::vector<std::string>& profileDirs);

// Fills `profile` from the config file at `path`; a file that cannot be read,
// is no regular file or has a record line longer than 1 MiB leaves it empty.
void readProfileConfig(const std::string& path, Profile& profile);

// Compares as the run time does under a single-byte code page: A-Z fold to
// lower case, every other byte by unsigned value.
int compareNoCase(const std::string& a, const std::string& b);

#pragma once
// Scratch directories on the real file system, removed when the test ends.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // A path below the directory, as a native string.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

// A state home that a process run as another user may keep its way back
// beneath (each user's own directory in it, made by them), for this test process.
std::string everyonesStateHome();

// Writes bytes, creating missing parent directories.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Files below `base` with their bytes; a name ending in "/" is a directory.
void plant(const std::filesystem::path& base, const std::vector<std::pair<std::string, std::string>>& files);

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> entriesOf(const std::filesystem::path& dir);

// A profiles root and a target directory in one scratch directory.
struct ProfileFixture {
    TempDir temp;
    std::string root = temp / "profiles";
    std::string target = temp / "target";
    ProfileFixture();
    // A profile directory with its config and files (name, bytes).
    void profile(const std::string& dir, const std::string& config,
                 const std::vector<std::pair<std::string, std::string>>& files = {});
    // The four profiles and the target files every profile dialog suite starts from.
    void dialogProfiles();
};

}  // namespace testing_support

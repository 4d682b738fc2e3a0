/*
 * Gives tests scratch directories and the small helpers that fill and read them. One TempDir is
 * made before main and named in the environment as the state directory, so this process and the
 * children that inherit its environment keep their state there. ProfileFixture builds on the same
 * helpers: its constructor makes the root and the target, and profile() and dialogProfiles() then
 * write beneath them through writeFile.
 */
#include "temp_dir.h"

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

// No test keeps a way back in the home of whoever runs it: each test process,
// and what it starts, keeps it in a scratch directory of its own.
struct ScratchStateDirectory {
    TempDir dir;
    ScratchStateDirectory()
    {
#ifdef _WIN32
        ::_putenv_s("LOCALAPPDATA", dir.str().c_str());
#else
        ::setenv("XDG_STATE_HOME", dir.str().c_str(), 1);
#endif
    }
};
const ScratchStateDirectory scratchState;

}  // namespace

std::string everyonesStateHome()
{
    static const TempDir dir;
    // Where mkdtemp makes the directory it is open to its owner alone; the static widens it once,
    // after `dir` exists.
    static const bool opened = [] {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        return true;
    }();
    (void)opened;
    return dir.str();
}

TempDir::TempDir()
{
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("vendix-test-" + std::to_string(random() % 1000000000u));
        std::error_code ec;
        // False for a name already taken as well as for an error, so a directory that is already
        // there is never shared; the next attempt draws a new number.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "vendix-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer that ends
    // in a zero byte.
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away the owner's rights, and without them the contents could not be
    // listed or removed. Errors go to `ec`, since a throw from a destructor would end the process.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void plant(const std::filesystem::path& base, const std::vector<std::pair<std::string, std::string>>& files)
{
    for (const auto& [name, bytes] : files) {
        if (name.ends_with('/')) std::filesystem::create_directories(base / name);
        else writeFile(base / name, bytes);
    }
}

std::vector<std::string> entriesOf(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec`, a directory that cannot be opened gives the end iterator, so the loop adds
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProfileFixture::ProfileFixture()
{
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(target);
}

void ProfileFixture::profile(const std::string& dir, const std::string& config,
                             const std::vector<std::pair<std::string, std::string>>& files)
{
    writeFile(std::filesystem::path(root) / dir / "config", config);
    for (const auto& [name, bytes] : files) writeFile(std::filesystem::path(root) / dir / name, bytes);
}

void ProfileFixture::dialogProfiles()
{
    profile("c_third", "=Alpha third\n+a.txt\n", {{"a.txt", "from third"}});
    // The config writes sub\b.txt where the file is made at sub/b.txt. keep.txt is in the target
    // beforehand with other bytes and new.txt is not, so the two starred lines meet both cases.
    profile("a_first", "=Zulu first\n-gone.txt\n+a.txt\n+sub\\b.txt\n*keep.txt\n*new.txt\n",
            {{"a.txt", "from first"}, {"sub/b.txt", "b"}, {"keep.txt", "profile keep"}, {"new.txt", "n"}});
    profile("B_second", "=Same name\n");
    profile("d_fourth", "=Same name\n+missing.txt\n+a.txt\n", {{"a.txt", "from fourth"}});
    const std::filesystem::path dir(target);
    writeFile(dir / "gone.txt", "old");
    writeFile(dir / "keep.txt", "target keep");
    writeFile(dir / "a.txt", "old a");
}

}  // namespace testing_support

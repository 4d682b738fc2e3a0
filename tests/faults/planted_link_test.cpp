// Links planted where a temporary file is about to be created are never
// followed, and an entry already there is never reused: creation is exclusive.
// The names are random, so the test plants at the moment of creation, from
// inside the process, through the calls that create them (open, openat, linkat);
// the same seam stands in for a file system without unnamed temporary files.

#include "interposing.h"

#include "platform/fs.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Plant { None, LinkToVictim, DanglingLink, RegularFile };

struct Seam {
    bool noUnnamedFiles = false;  // O_TMPFILE fails as on a file system without it
    Plant plant = Plant::None;
    std::string linkTarget;
    int planted = 0;
} g_seam;

bool isTemporaryName(const char* path)
{
    const std::string_view text{path};
    const auto slash = text.rfind('/');
    return text.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(".vendix-");
}

// The path a name given relative to `dirfd` stands for.
std::string resolved(int dirfd, const char* path)
{
    if (dirfd == AT_FDCWD || path[0] == '/') return path;
    std::error_code error;
    const auto dir = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dirfd), error);
    return (dir / path).string();
}

// Plants once per test, at the first temporary name the code is about to create.
void plantAt(int dirfd, const char* path)
{
    if (g_seam.plant == Plant::None || g_seam.planted > 0 || !isTemporaryName(path)) return;
    g_seam.planted++;
    const std::string at = resolved(dirfd, path);
    if (g_seam.plant == Plant::RegularFile) {
        testing_support::writeFile(at, "planted");
    } else {
        std::filesystem::create_symlink(g_seam.linkTarget, at);
    }
}

}  // namespace

namespace {

// What both open calls do first: refuse an unnamed file, plant at a name.
bool intercepted(int dirfd, const char* path, int flags)
{
    if (g_seam.noUnnamedFiles && interposing::asksUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return true;
    }
    if (flags & O_CREAT) plantAt(dirfd, path);
    return false;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = interposing::modeOf(flags, args);
    va_end(args);
    if (intercepted(AT_FDCWD, path, flags)) return -1;
    static const auto next = interposing::real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = interposing::modeOf(flags, args);
    va_end(args);
    if (intercepted(dirfd, path, flags)) return -1;
    static const auto next = interposing::real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    plantAt(newdirfd, newpath);
    static const auto next = interposing::real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

class PlantedLink : public ::testing::Test {
protected:
    void TearDown() override { g_seam = {}; }
};

TEST_F(PlantedLink, IsNeverFollowedNorReused)
{
    enum class Call { Replace, Add, RecordFile };
    struct Case {
        const char* name;
        bool noUnnamedFiles;
        Call call;
    };
    // With unnamed files an add links straight to the destination: no temporary name to plant at.
    const Case cases[] = {
        {"unnamed file, copy replacing", false, Call::Replace},
        {"unnamed file, record", false, Call::RecordFile},
        {"named file, copy replacing", true, Call::Replace},
        {"named file, copy adding", true, Call::Add},
        {"named file, record", true, Call::RecordFile},
    };
    for (const Case& c : cases) {
        for (const Plant plant : {Plant::LinkToVictim, Plant::DanglingLink, Plant::RegularFile}) {
            SCOPED_TRACE(std::string(c.name) + ", plant " + std::to_string(static_cast<int>(plant)));
            TempDir scratch;
            writeFile(scratch / "victim/secret", "victim");
            writeFile(scratch / "source.txt", "new");
            stdfs::create_directories(scratch / "target");
            if (c.call != Call::Add) writeFile(scratch / "target/file.txt", "old");
            g_seam = {c.noUnnamedFiles, plant,
                      plant == Plant::LinkToVictim ? scratch / "victim/secret" : scratch / "victim/created", 0};

            bool ok = false;
            switch (c.call) {
            case Call::Replace: ok = platform::copyFile(scratch / "source.txt", scratch / "target/file.txt", false); break;
            case Call::Add: ok = platform::copyFile(scratch / "source.txt", scratch / "target/file.txt", true); break;
            case Call::RecordFile: ok = platform::replaceFile(scratch / "target/file.txt", "new"); break;
            }
            const int planted = g_seam.planted;
            g_seam = {};

            EXPECT_EQ(planted, 1) << "nothing was planted: the test proves nothing";
            EXPECT_TRUE(ok) << "a taken name is passed over for another";
            EXPECT_EQ(readFile(scratch / "target/file.txt"), "new");
            EXPECT_FALSE(stdfs::is_symlink(scratch / "target/file.txt"));
            EXPECT_EQ(readFile(scratch / "victim/secret"), "victim");
            EXPECT_FALSE(stdfs::exists(scratch / "victim/created"));
            // A planted link stays beside the destination, untouched; a regular
            // file under the destination's own temporary name, which nothing
            // holds locked, is a killed run's leftover and goes.
            int others = 0;
            for (const auto& entry : stdfs::directory_iterator(scratch / "target")) {
                if (entry.path().filename() == "file.txt") continue;
                ++others;
                EXPECT_TRUE(stdfs::is_symlink(entry.symlink_status()));
            }
            EXPECT_EQ(others, plant == Plant::RegularFile ? 0 : 1);
        }
    }
}

}  // namespace

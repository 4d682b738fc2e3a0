// The file operations that an install is made of, on the real file system.

#include "platform/fs.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using testing_support::entriesOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

TEST(CopyFile, ReplacesOrAddsWithModeAndTime)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    stdfs::permissions(temp / "src/f.txt", stdfs::perms(0751));
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "src/f.txt").c_str(), times, 0), 0);
    writeFile(temp / "dst/f.txt", "old content");

    EXPECT_FALSE(platform::copyFile(temp / "src/f.txt", temp / "dst/f.txt", true));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(EEXIST));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "old content");

    ASSERT_TRUE(platform::copyFile(temp.str() + "\\src\\f.txt", temp.str() + "\\dst\\f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((temp / "dst/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);

    ASSERT_TRUE(platform::copyFile(temp / "src/f.txt", temp / "dst/added.txt", true));
    EXPECT_EQ(readFile(temp / "dst/added.txt"), "new");
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"added.txt", "f.txt"}));
}

TEST(CopyFile, FailuresGiveTheSystemsCodeAndLeaveNothingBehind)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    stdfs::create_directories(temp / "dst/adir");
    writeFile(temp / "dst/afile", "keep");
    const struct {
        const char* what;
        std::string source, destination;
        int code;
    } cases[] = {
        {"missing source", temp / "src/none", temp / "dst/x", ENOENT},
        {"source is a directory", temp / "src", temp / "dst/x", EISDIR},
        {"destination is a directory", temp / "src/f.txt", temp / "dst/adir", EISDIR},
        {"missing destination directory", temp / "src/f.txt", temp / "dst/none/x", ENOENT},
        {"destination directory is a file", temp / "src/f.txt", temp / "dst/afile/x", ENOTDIR},
    };
    for (const auto& c : cases) {
        platform::setLastError(0);
        EXPECT_FALSE(platform::copyFile(c.source, c.destination, false)) << c.what;
        EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(c.code)) << c.what;
    }
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"adir", "afile"}));
    EXPECT_TRUE(stdfs::is_empty(temp / "dst/adir"));
    EXPECT_EQ(readFile(temp / "dst/afile"), "keep");
}

TEST(FileSystem, DirectoriesAndDeletion)
{
    TempDir temp;
    EXPECT_TRUE(platform::createDirectory(temp.str() + "\\one"));
    EXPECT_FALSE(platform::createDirectory(temp.str() + "\\two\\three"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ENOENT));
    writeFile(temp / "one/f", "x");
    EXPECT_FALSE(platform::deleteFile(temp / "one"));
    EXPECT_TRUE(platform::deleteFile(temp / "one/f"));
    EXPECT_FALSE(stdfs::exists(temp / "one/f"));

    std::string text;
    EXPECT_TRUE(platform::errorText(ENOENT, text));
    EXPECT_EQ(text, "No such file or directory");
}

}  // namespace

#include "util/paths.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string normalized(std::string path)
{
    normalizePath(path);
    return path;
}

TEST(NormalizePath, RunsOfSeparatorsShrinkToAThirdRoundedUp)
{
    // n backslashes inside the text, and at its start.
    const std::size_t inside[] = {1, 1, 1, 2, 2, 2, 3};
    const std::size_t atStart[] = {1, 2, 2, 3, 3, 3, 4};
    const std::string a = "a";
    const std::string b = "b";
    for (std::size_t n = 1; n <= 7; ++n) {
        const std::string run(n, '\\');
        const std::string slashes(n, '/');
        const std::string shrunk(inside[n - 1], '\\');
        EXPECT_EQ(normalized(a + run + b), a + shrunk + b) << "inside, n=" << n;
        EXPECT_EQ(normalized(a + run), a + shrunk) << "at the end, n=" << n;
        EXPECT_EQ(normalized(run + b), std::string(atStart[n - 1], '\\') + b) << "at the start, n=" << n;
        EXPECT_EQ(normalized(a + slashes + b), a + shrunk + b) << "slashes, n=" << n;
    }
}

TEST(NormalizePath, WorkedExamples)
{
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"C:/Dir//Sub/", "C:\\Dir\\Sub\\"},
        {"C:\\dir\\\\file", "C:\\dir\\file"},
        {"C:\\dir\\\\\\file", "C:\\dir\\file"},
        {"C:\\dir\\\\\\\\file", "C:\\dir\\\\file"},
        {"\\\\server\\share\\\\dir", "\\\\server\\share\\dir"},
        {"//server/share", "\\\\server\\share"},
        {"\\\\\\server", "\\\\server"},
        {"\\\\\\\\server", "\\\\\\server"},
        {"\\dir\\\\file", "\\dir\\file"},
        {"", ""},
        {"\\", "\\"},
        {"\\\\", "\\\\"},
        {"plain name.txt", "plain name.txt"},
        {"a/\\b", "a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.input), c.expected) << c.input;
}

TEST(SplitPath, CutsAtTheLastBackslashAndKeepsOutputsOtherwise)
{
    const struct {
        const char* path;
        const char* dir;
        const char* file;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir", "file.txt"},
        {"C:\\file.txt", "C:", "file.txt"},
        {"\\file.txt", "", "file.txt"},
        {"C:\\dir\\", "C:\\dir", "old file"},  // nothing after the backslash: file keeps its text
        {"no separator", "old dir", "old file"},
        {"a/b\\c", "a/b", "c"},  // a slash is no separator here
    };
    for (const auto& c : cases) {
        std::string dir = "old dir";
        std::string file = "old file";
        splitPath(c.path, dir, file);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

TEST(PathExists, AsksTheFileSystemAboutTheExactText)
{
    testing_support::TempDir temp;
    testing_support::writeFile(temp / "file", "x");
    EXPECT_FALSE(pathExists(""));
    EXPECT_TRUE(pathExists(temp.str()));
    EXPECT_TRUE(pathExists(temp / "file"));
    EXPECT_TRUE(pathExists(temp.str() + "\\file"));  // the program's separator
    EXPECT_FALSE(pathExists(temp / "missing"));
    EXPECT_FALSE(pathExists(temp.str() + "\\file\\"));  // a file is no directory
#ifndef _WIN32  // links need a privilege on Windows
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling");
    EXPECT_TRUE(pathExists(temp / "dangling"));  // the entry itself is there
#endif
}

TEST(ModuleFileName, IsTheRunningExecutableInTheProgramsConvention)
{
    const std::string path = moduleFileName();
#ifdef _WIN32
    char native[32768];
    const DWORD length = ::GetModuleFileNameA(nullptr, native, sizeof native);
    const std::string expected(native, length);
    EXPECT_EQ(programTitle(), "vendix_unit_tests");  // ".exe" is cut off
#else
    std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(programTitle(), "vendix_unit_tests");
#endif
    EXPECT_EQ(path, expected.substr(0, 259));
    EXPECT_EQ(path.find('/'), std::string::npos);
}

}  // namespace

namespace {

TEST(ProgramTitle, IsTheFileNameCutAtTheLastDotExe)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Program Files\\vendix\\vendix.exe", "vendix"},
        {"C:\\tools\\a.exe.exe", "a.exe"},
        {"C:\\tools\\setup.exe.bak", "setup"},
        {"C:\\tools\\VENDIX.EXE", "VENDIX.EXE"},
        {"C:\\tools\\vendix.com", "vendix.com"},
        {"C:\\tools\\", ""},
        {"vendix.exe", ""},  // no backslash: no title
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(titleFromModulePath(c.path), c.title) << c.path;
}

}  // namespace

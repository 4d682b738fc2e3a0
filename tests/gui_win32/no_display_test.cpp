// A window station nobody sees (a scheduled task, a service, a CI runner).
// Wine's is always visible, so the decision is taken through its seam; what
// follows from it runs on the real dialog manager.

#include "util/paths.h"

#include "win32_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace win32_support;
using testing_support::readFile;

// Standard error goes to a file for as long as the object lives.
class CapturedStandardError {
  public:
    explicit CapturedStandardError(const std::string& path)
        : previous_(::GetStdHandle(STD_ERROR_HANDLE)),
          file_(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr))
    {
        ::SetStdHandle(STD_ERROR_HANDLE, file_);
    }
    ~CapturedStandardError()
    {
        ::SetStdHandle(STD_ERROR_HANDLE, previous_);
        ::CloseHandle(file_);
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  private:
    HANDLE previous_;
    HANDLE file_;
};

class NoDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        gui::takeMessageBoxRecords();
        gui::simulateNoDisplay(true);
        f.dialogProfiles();
    }
    void TearDown() override { gui::simulateNoDisplay(false); }

    // Runs start-up; gives what went to standard error. The dialog must never show.
    std::string start(InstallerApp& run, const std::vector<std::string>& arguments)
    {
        const std::string path = f.temp.str() + "\\stderr.txt";
        {
            CapturedStandardError captured(path);
            EXPECT_FALSE(runApp(run, arguments, [](HWND) {}));
        }
        EXPECT_TRUE(gui::takeMessageBoxRecords().empty());
        return readFile(path);
    }

    Fixture f;
    InstallerApp app;
};

TEST_F(NoDisplayTest, ACompleteInstallIsUnchanged)
{
    EXPECT_EQ(start(app, {f.root, f.target, "/packg=a_first"}), "");
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "\\a.txt"), "from first");
}

TEST_F(NoDisplayTest, WhatNeedsAPersonGoesToStandardError)
{
    std::string failing = f.root + "\\d_fourth\\missing.txt -> " + f.target + "\\missing.txt";
    normalizePath(failing);
    const std::string title = programTitle();
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"a failed copy", {f.root, f.target, "/packg=d_fourth"},
         failing + "\n" + title + ": err: 0x00000002 (2)- " + systemErrorText(2)},
        {"no match", {f.root, f.target, "/packg=D_FOURTH"}, title + ": no profile directory named D_FOURTH\n"},
        {"no /packg=", {f.root, f.target}, title + ": no display to choose a profile on\n"},
        {"the menu entry's --choose", {"--choose"}, title + ": no display to choose the folders on\n"},
    };
    for (const auto& c : cases) {
        InstallerApp again;
        std::string expected = c.output;
        // The system's text ends in CR LF: one line feed stands in its place.
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        expected += '\n';
        EXPECT_EQ(start(again, c.arguments), expected) << c.what;
        EXPECT_EQ(again.exitStatus(), EXIT_NO_DISPLAY) << c.what;
    }
    EXPECT_EQ(readFile(f.target + "\\a.txt"), "old a");
}

} // namespace

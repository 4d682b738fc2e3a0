// The built program where nobody watches: no display, cron's bare environment,
// and the words a script asks it for help with.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using testing_support::readFile;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using testing_support::kNoDisplay;
using testing_support::Outcome;

// The executable is a parameter because one test starts the program through a symlink, which the
// fixture's vendix() cannot do: that helper always starts VENDIX_EXECUTABLE. Callers that pass no
// settings get kNoDisplay.
Outcome run(const std::string& executable, const std::vector<std::string>& arguments, const std::string& scratch,
            const std::vector<std::string>& settings = kNoDisplay)
{
    return testing_support::runProcess(executable, arguments, scratch, settings);
}

// GoogleTest builds a new fixture object for each TEST_F, so every test starts from its own
// profiles root and target, and nothing one test installs is seen by the next.
class NoDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name "good" and the title "Good" differ in case on purpose: /packg= is
        // matched against the directory, while the record's NAME takes the title.
        f.profile("good", "=Good\n-old.txt\n+new.txt\n", {{"new.txt", "new"}});
        // missing.txt is listed but not supplied, so the replace pass fails before the add pass
        // can reach added.txt.
        f.profile("bad", "=Bad\n+missing.txt\n*added.txt\n", {{"added.txt", "a"}});
        writeFile(f.target + "/old.txt", "old");
    }

    Outcome vendix(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = kNoDisplay)
    {
        return run(VENDIX_EXECUTABLE, arguments, f.temp.str(), settings);
    }

    // Must stay declared before record, whose initializer reads f.temp; members are initialized in
    // declaration order.
    testing_support::ProfileFixture f;
    std::string record = f.temp / "record.ini";
};

TEST_F(NoDisplayTest, ACompleteInstallPrintsNothing)
{
    const Outcome outcome = vendix({f.root, f.target, record, "/packg=good"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(readFile(f.target + "/new.txt"), "new");
    EXPECT_FALSE(stdfs::exists(f.target + "/old.txt"));
    // The record has CRLF line ends and joins the profile directory to the root with a backslash,
    // although the root itself is a Linux path.
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=Good\r\nDIR=" + f.root + "\\good\r\n");
}

TEST_F(NoDisplayTest, WhatNeedsAPersonGoesToStandardError)
{
    const std::string failing = f.root + "/bad/missing.txt -> " + f.target + "/missing.txt\n";
    // The Windows-1250 literals are split because a hex escape takes every hex digit after it:
    // "\xE8esk" would read the e as part of the number. Byte E8 must come out as the UTF-8 pair C4
    // 8D, and FD as C3 BD.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"a failed copy", {f.root, f.target, record, "/packg=bad"},
         failing + "vendix: err: 0x00000002 (2)- No such file or directory\n"},
        {"a name that matches no profile", {f.root, f.target, record, "/packg=Good"},
         "vendix: no profile directory named Good\n"},
        {"a Windows-1250 name, shown as on screen", {f.root, f.target, "/packg=\xE8" "esk\xFD"},
         "vendix: no profile directory named \xC4\x8D" "esk\xC3\xBD\n"},
        {"no /packg= at all", {f.root, f.target, record}, "vendix: no display to choose a profile on\n"},
        {"an empty /packg=", {f.root, f.target, "/packg="}, "vendix: no display to choose a profile on\n"},
    };
    // All cases share one target and one record path, which works because each must fail without
    // leaving a record or an added file behind.
    for (const auto& c : cases) {
        const Outcome outcome = vendix(c.arguments);
        EXPECT_EQ(outcome.status, 4) << c.what;
        EXPECT_EQ(outcome.output, c.output) << c.what;
        EXPECT_FALSE(stdfs::exists(record)) << c.what;
        EXPECT_FALSE(stdfs::exists(f.target + "/added.txt")) << c.what << ": no add pass after a failed replace";
    }
}

// A platform that cannot start, whether it says so or ends the process
// where it fails, is no display: never an abort, none of the toolkit's text.
TEST_F(NoDisplayTest, ADisplayThatCannotBeOpenedIsNoDisplay)
{
    std::vector<std::string> cases = {"DISPLAY=:31999", "WAYLAND_DISPLAY=vendix-no-such-compositor",
                                      "QT_QPA_PLATFORM=wayland", "QT_QPA_PLATFORM=xcb",
                                      "QT_QPA_PLATFORM=vendix-no-such-platform"};
    // Where the machine has a frame buffer or a DRM device these could open it, as they should.
    if (!stdfs::exists("/dev/fb0") && !stdfs::exists("/dev/dri"))
        cases.insert(cases.end(), {"QT_QPA_PLATFORM=eglfs", "QT_QPA_PLATFORM=linuxfb"});
    for (const std::string& setting : cases) {
        // A fresh copy each round keeps the settings from piling up, so each one is tried alone on
        // top of kNoDisplay.
        std::vector<std::string> settings = kNoDisplay;
        settings.push_back(setting);
        const Outcome failed = vendix({f.root, f.target, record}, settings);
        EXPECT_EQ(failed.status, 4) << setting;
        EXPECT_EQ(failed.output, "vendix: no display to choose a profile on\n") << setting;
        // The same setting must not disturb an install that has nothing to ask. From the second
        // round on, old.txt is already gone and new.txt already there, and the install must still
        // end with 0 and stay silent.
        const Outcome installed = vendix({f.root, f.target, record, "/packg=good"}, settings);
        EXPECT_EQ(installed.status, 0) << setting;
        EXPECT_EQ(installed.output, "") << setting;
    }
}

TEST_F(NoDisplayTest, FromABareEnvironment)
{
    // What cron gives: hardly more than PATH (and the sanitizers' settings of a
    // sanitized build, which are not the program's).
    std::string environment = "PATH=/usr/bin:/bin";
    // Cron gives a HOME too; the tests' own state directory stands in for it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "XDG_STATE_HOME"})
        if (const char* value = std::getenv(name)) environment += " " + std::string(name) + "='" + value + "'";
    const std::string outputPath = f.temp / "output.txt";
    // env -i drops everything not named here. The redirection order matters: 2>&1 comes after the
    // file, so both streams land in it. Paths and values sit in single quotes for the shell, so
    // they must not contain one themselves.
    const std::string command = "env -i " + environment + " '" + std::string(VENDIX_EXECUTABLE) + "' '" + f.root +
                                "' '" + f.target + "' /packg=good >'" + outputPath + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(outputPath), "");
    EXPECT_EQ(readFile(f.target + "/new.txt"), "new");
}

TEST_F(NoDisplayTest, TheCaptionFollowsTheNameItWasStartedUnder)
{
    const std::string link = f.temp / "other-name";
    stdfs::create_symlink(VENDIX_EXECUTABLE, link);
    // A profile that does not exist forces a message, whose prefix must be the link's name and not
    // that of the file it points to.
    const Outcome outcome = run(link, {f.root, f.target, "/packg=none"}, f.temp.str());
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.output, "other-name: no profile directory named none\n");
}

TEST(CommandLineWords, HelpAndVersion)
{
    testing_support::TempDir temp;
    const Outcome help = run(VENDIX_EXECUTABLE, {"--help"}, temp.str());
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: vendix PROFILES-ROOT TARGET-DIR [RECORD-FILE] [/packg=PROFILE-DIR]\n"))
        << help.output;
    EXPECT_NE(help.output.find("  4  a person was needed and there was no display\n"), std::string::npos);
    // The short form is compared with the whole text of the long one, so the two cannot drift
    // apart.
    EXPECT_EQ(run(VENDIX_EXECUTABLE, {"-h"}, temp.str()).output, help.output);

    const Outcome version = run(VENDIX_EXECUTABLE, {"--version"}, temp.str());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "vendix 1.0.0.1\n");

    // Anywhere else, or with more words, they are the paths they always were.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--help", temp.str()}, {temp.str(), "--version"}, {"--HELP"}}) {
        // Status 1 with no output tells these apart from a help request, which ends with 0, and
        // from a missing display, which ends with 4.
        const Outcome outcome = run(VENDIX_EXECUTABLE, arguments, temp.str());
        EXPECT_EQ(outcome.status, 1) << arguments[0];
        EXPECT_EQ(outcome.output, "") << arguments[0];
    }
}

}  // namespace

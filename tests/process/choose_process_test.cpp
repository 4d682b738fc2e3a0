// The menu entry's command as the built program: where nobody can choose, it
// ends at once and says why, and it leaves the settings file alone.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::readFile;
namespace stdfs = std::filesystem;

TEST(ChooseProcess, WithoutADisplayItEndsAtOnceAndSaysWhy)
{
    testing_support::TempDir temp;
    const std::string config = temp / "config";
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME=" + config},
        // A display named that cannot be opened counts as none.
        {"DISPLAY=:97", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + config},
    };
    for (const auto& environment : environments) {
        const std::string output = temp / "output.txt";
        const int status = testing_support::waitProcess(
            testing_support::startProcess(VENDIX_EXECUTABLE, {"--choose"}, output, environment));
        EXPECT_EQ(status, 4) << environment[0];
        EXPECT_EQ(readFile(output), "vendix: no display to choose the folders on\n") << environment[0];
        EXPECT_FALSE(stdfs::exists(config)) << environment[0];
    }
}

TEST(ChooseProcess, OnlyTheWholeCommandLineCounts)
{
    // Anywhere else --choose is a path like any other, as --help is.
    testing_support::TempDir temp;
    const std::string output = temp / "output.txt";
    const int status = testing_support::waitProcess(testing_support::startProcess(
        VENDIX_EXECUTABLE, {"--choose", temp.str()}, output,
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + (temp / "config")}));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(readFile(output), "");
    EXPECT_FALSE(stdfs::exists(temp / "config"));
}

}  // namespace

// Running out of space: the copy that fails is reported with the system's
// code, and nothing that was there is lost or left half-written.

#include "fault_support.h"

#include "../gui/gui_support.h"
#include "../support/vendix_process.h"

#include "platform/gui.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using fault_support::entries;
using fault_support::SmallDisk;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::size_t kDiskBytes = 1 << 20;
const std::string kTooBig(2 << 20, 'n');  // twice the disk

TEST(FullDisk, ACopyThatRunsOutOfSpaceIsReportedAndLeavesTheOldFiles)
{
    const struct {
        const char* name;
        const char* config;
        bool bigThere;  // the add pass tries only where there is none
    } cases[] = {
        {"replace pass", "=Full\n+first.dat\n+big.dat\n+after.dat\n", true},
        {"add pass", "=Full\n+first.dat\n*big.dat\n*after.dat\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(kDiskBytes);
        REQUIRE_SMALL_DISK(disk);
        gui_support::Fixture f;
        f.profile("full", c.config, {{"first.dat", "new first"}, {"big.dat", kTooBig}, {"after.dat", "new after"}});
        if (c.bigThere) writeFile(disk / "big.dat", "old big");
        writeFile(disk / "first.dat", "old first");
        writeFile(disk / "keep.dat", "old keep");
        const std::string record = f.temp / "record.ini";
        gui::takeMessageBoxRecords();
        gui::answerNextMessageBox(gui::IDOK);

        InstallerApp app;
        gui_support::runApp(app, {f.root, disk.str(), record, "/packg=full"}, [](QDialog*) {});

        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "err: 0x0000001C (28)- No space left on device");
        EXPECT_EQ(boxes[0].style, gui::MB_ICONERROR);
        // The pass stopped at big.dat, and nothing of the new one was left behind.
        std::vector<std::string> expected = {"first.dat", "keep.dat"};
        if (c.bigThere) expected.insert(expected.begin(), "big.dat");
        EXPECT_EQ(entries(disk.str()), expected);
        if (c.bigThere) {
            EXPECT_EQ(readFile(disk / "big.dat"), "old big");
        }
        EXPECT_EQ(readFile(disk / "first.dat"), "new first");
        EXPECT_EQ(readFile(disk / "keep.dat"), "old keep");
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    }
}

TEST(FullDisk, AnUnattendedAddThatRunsOutOfSpaceEndsTheRun)
{
    SmallDisk disk(kDiskBytes);
    REQUIRE_SMALL_DISK(disk);
    TempDir scratch;
    writeFile(scratch / "profiles/full/config", "=Full\n*big.dat\n*after.dat\n");
    writeFile(scratch / "profiles/full/big.dat", kTooBig);
    writeFile(scratch / "profiles/full/after.dat", "new after");
    const std::string record = scratch / "record.ini";
    // No display: the error box becomes a line on standard error.
    const pid_t pid = testing_support::startProcess(
        VENDIX_EXECUTABLE, {scratch / "profiles", disk.str(), record, "/packg=full"}, scratch / "output.txt",
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"});
    EXPECT_EQ(fault_support::waitVendix(pid), 4);
    const std::string output = readFile(scratch / "output.txt");
    EXPECT_TRUE(output.ends_with("vendix: err: 0x0000001C (28)- No space left on device\n")) << output;
    EXPECT_TRUE(entries(disk.str()).empty());
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Copies prepared side by side share the disk: a file that fits on its own
// never fails because files after it took the room first.
TEST(FullDisk, AFileFailsForWantOfSpaceOnlyWhenItDoesNotFitAlone)
{
    constexpr std::size_t kKiB = 1024;
    std::string config = "=Share\n+f1\n+f2\n";
    std::vector<std::pair<std::string, std::string>> files = {{"f1", std::string(4 * kKiB, '1')},
                                                              {"f2", std::string(600 * kKiB, '2')}};
    for (int i = 3; i <= 8; ++i) {
        files.emplace_back("f" + std::to_string(i), std::string(300 * kKiB, static_cast<char>('0' + i)));
        config += "+f" + std::to_string(i) + "\n";
    }
    // Several runs: which prepares meet is up to the threads.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        SmallDisk disk(kDiskBytes);
        REQUIRE_SMALL_DISK(disk);
        TempDir scratch;
        writeFile(scratch / "profiles/p/config", config);
        for (const auto& [name, bytes] : files) writeFile(scratch / ("profiles/p/" + name), bytes);
        const pid_t pid = testing_support::startProcess(
            VENDIX_EXECUTABLE, {scratch / "profiles", disk.str(), scratch / "record.ini", "/packg=p"},
            scratch / "output.txt", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"});
        EXPECT_EQ(fault_support::waitVendix(pid), 4);
        const std::string output = readFile(scratch / "output.txt");
        EXPECT_TRUE(output.ends_with("/f4\nvendix: err: 0x0000001C (28)- No space left on device\n")) << output;
        // 4 + 600 + 300 KiB fit into 1 MiB; the next 300 do not.
        EXPECT_EQ(entries(disk.str()), (std::vector<std::string>{"f1", "f2", "f3"}));
        EXPECT_TRUE(readFile(disk / "f2") == files[1].second) << "f2 is not the whole new file";
        EXPECT_FALSE(std::filesystem::exists(scratch / "record.ini"));
    }
}

TEST(FullDisk, ARecordThatCannotBeWrittenGivesStatusThreeAndKeepsTheOldOne)
{
    SmallDisk disk(256 << 10);
    REQUIRE_SMALL_DISK(disk);
    TempDir scratch;
    writeFile(scratch / "profiles/rec/config", "=Record\n");
    std::filesystem::create_directories(scratch / "target");
    const std::string oldRecord = "[PACKAGE]\r\nNAME=Old\r\nDIR=somewhere\r\n";
    writeFile(disk / "record.ini", oldRecord);
    disk.fill("filler");

    const pid_t pid = fault_support::startVendix(
        {scratch / "profiles", scratch / "target", disk / "record.ini", "/packg=rec"}, scratch / "output.txt");
    EXPECT_EQ(fault_support::waitVendix(pid), EXIT_RECORD_NOT_WRITTEN) << readFile(scratch / "output.txt");
    EXPECT_EQ(readFile(disk / "record.ini"), oldRecord);
    EXPECT_EQ(entries(disk.str()), (std::vector<std::string>{"filler", "record.ini"}));
}

}  // namespace

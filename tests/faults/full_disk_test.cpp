// Running out of space: the copy that fails is reported with the system's
// code, and nothing that was there is lost or left half-written.

#include "fault_support.h"

#include "../gui/gui_support.h"

#include "platform/gui.h"

#include <gtest/gtest.h>

namespace {

using fault_support::entries;
using fault_support::SmallDisk;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::size_t kDiskBytes = 1 << 20;
const std::string kTooBig(2 << 20, 'n');  // twice the disk

TEST(FullDisk, ACopyThatRunsOutOfSpaceLeavesTheOldFiles)
{
    struct Case {
        const char* name;
        const char* config;
        bool boxShown;  // the replace pass reports, the add pass passes over it
        int exitStatus;
    };
    const Case cases[] = {
        {"replace pass", "=Full\n+first.dat\n+big.dat\n+after.dat\n", true, EXIT_NOT_INSTALLED},
        {"add pass", "=Full\n+first.dat\n*big.dat\n*after.dat\n", false, EXIT_INSTALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(kDiskBytes);
        REQUIRE_SMALL_DISK(disk);
        gui_support::Fixture f;
        f.profile("full", c.config, {{"first.dat", "new first"}, {"big.dat", kTooBig}, {"after.dat", "new after"}});
        // Every destination file but big.dat is absent in the add case, so the add pass does try it.
        if (c.boxShown) writeFile(disk / "big.dat", "old big");
        writeFile(disk / "first.dat", "old first");
        writeFile(disk / "keep.dat", "old keep");
        gui::takeMessageBoxRecords();
        if (c.boxShown) gui::answerNextMessageBox(gui::IDOK);

        InstallerApp app;
        gui_support::runApp(app, {f.root, disk.str(), "/packg=full"}, [](QDialog*) {});

        const auto boxes = gui::takeMessageBoxRecords();
        if (c.boxShown) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "err: 0x0000001C (28)- No space left on device");
            EXPECT_EQ(boxes[0].style, gui::MB_ICONERROR);
            EXPECT_EQ(readFile(disk / "big.dat"), "old big");
            EXPECT_EQ(entries(disk.str()), (std::vector<std::string>{"big.dat", "first.dat", "keep.dat"}));
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(readFile(disk / "after.dat"), "new after");  // the pass goes on past the failure
            EXPECT_EQ(entries(disk.str()), (std::vector<std::string>{"after.dat", "first.dat", "keep.dat"}));
        }
        EXPECT_EQ(readFile(disk / "first.dat"), "new first");
        EXPECT_EQ(readFile(disk / "keep.dat"), "old keep");
        EXPECT_EQ(app.exitStatus(), c.exitStatus);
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

// Running out of space: the copy that fails is reported with the system's
// code, and nothing that was there is lost or left half-written.

#include "fault_support.h"

#include "../gui/gui_support.h"
#include "../support/vendix_process.h"

#include "platform/fs.h"
#include "platform/gui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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

// A state directory that runs out of room at one write of an install's way
// back, at each of them in turn: the install ends as it would have, and its
// undo puts back what was kept and names each file that was not, or, where
// no level could be kept at all, changes nothing.
TEST(FullDisk, TheWayBackRunsOutOfRoomAtEachOfItsWritesInTurn)
{
    constexpr int kFiles = 6;
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 400) << "the install never stopped writing its way back";
        SCOPED_TRACE("the write numbered " + std::to_string(k) + " fails");
        TempDir scratch;
        const std::string root = scratch / "profiles", target = scratch / "target", state = scratch / "state";
        const std::string record = scratch / "record.ini", log = scratch / "fault.txt";
        std::string config = "-gone.txt\n";
        for (int i = 0; i < kFiles; ++i) config += "+" + std::string(i % 2 ? "sub\\" : "") + "f" + std::to_string(i) + "\n";
        for (const char* p : {"a", "b"}) {
            writeFile(scratch / ("profiles/" + std::string(p) + "/config"), "=" + std::string(p) + "\n" + config);
            for (int i = 0; i < kFiles; ++i)
                writeFile(scratch / ("profiles/" + std::string(p) + "/" + (i % 2 ? "sub/" : "") + "f" + std::to_string(i)),
                          std::string(100 + i, p[0]));
        }
        writeFile(target + "/gone.txt", "gone");
        writeFile(record, "old record");
        const std::vector<std::string> settings = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_STATE_HOME=" + state};
        const auto run = [&](std::vector<std::string> arguments, std::vector<std::string> more = {}) {
            std::vector<std::string> environment = settings;
            environment.insert(environment.end(), more.begin(), more.end());
            const std::string out = scratch / "output.txt";
            testing_support::Outcome outcome;
            outcome.status = testing_support::waitProcess(
                testing_support::startProcess(VENDIX_EXECUTABLE, arguments, out, environment));
            outcome.output = readFile(out);
            return outcome;
        };
        ASSERT_EQ(run({root, target, record, "/packg=a"}).status, 0);
        writeFile(target + "/gone.txt", "gone again");
        const auto files = [&] {
            std::map<std::string, std::string> now;
            for (const auto& e : std::filesystem::recursive_directory_iterator(target))
                if (e.is_regular_file()) now[e.path().lexically_relative(target).string()] = readFile(e.path());
            now["record"] = readFile(record);
            return now;
        };
        const auto before = files();

        const char* asan = std::getenv("ASAN_OPTIONS");
        const auto faulty = run({root, target, record, "/packg=b"},
                                {std::string("LD_PRELOAD=") + FAILING_STATE_DISK_LIBRARY, "VENDIX_TEST_FAIL_AT=" + std::to_string(k),
                                 "VENDIX_TEST_FAIL_UNDER=" + std::filesystem::weakly_canonical(state).string(),
                                 "VENDIX_TEST_FAIL_LOG=" + log,
                                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
        const bool hit = std::filesystem::exists(log);
        EXPECT_EQ(faulty.status, 0) << faulty.output;
        EXPECT_EQ(readFile(target + "/f0"), std::string(100, 'b'));
        const auto installed = files();
        const auto history = run({"--history", target});
        EXPECT_EQ(history.status, 0) << history.output;

        const auto undone = run({"--undo", target});
        const auto after = files();
        if (undone.status == 5) {
            // No level of its own: the undo meets files the install before did not leave.
            EXPECT_EQ(after, installed) << undone.output;
        } else {
            EXPECT_EQ(undone.status, 0) << undone.output << history.output;
            for (const auto& [path, bytes] : before) {
                const std::string shown = path == "record" ? record : target + "/" + path;
                const bool named = undone.output.find(shown + ": not kept at the install, left as it is\n") != std::string::npos;
                const auto held = [&](const std::map<std::string, std::string>& in) {
                    const auto found = in.find(path);
                    return found == in.end() ? std::string("(none)") : found->second;
                };
                if (named) EXPECT_EQ(held(after), held(installed)) << path << " named, yet changed";
                else EXPECT_EQ(held(after), bytes) << path << " neither put back nor named\n" << undone.output << history.output;
            }
        }
        if (!hit) break;  // every write of the install came through: all were tried
    }
}

// A journal's append that meets a full disk midway is cut back to where it
// began: whoever reads the journal after a kill finds whole lines only. Room
// set aside before is the appends' own.
TEST(FullDisk, AnAppendIsWholeOrNotAtAllAndRoomSetAsideIsKept)
{
    SmallDisk disk(256 << 10);
    REQUIRE_SMALL_DISK(disk);
    const std::string journal = disk / "journal";
    platform::AppendingFile file;
    ASSERT_TRUE(file.append(journal, "first line\n"));
    ASSERT_TRUE(file.reserve(64 << 10));
    disk.fill("filler");
    const std::string line(1000, 'x');
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(file.append(journal, line + "\n")) << i;
    // Past the room set aside, the disk is full.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) refused = !file.append(journal, std::string(40000, 'y') + "\n");
    EXPECT_TRUE(refused);
    EXPECT_EQ(platform::lastError(), 28u);
    const std::string text = readFile(journal);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.size() % 1001, 11u % 1001) << "a line cut short";
    file.release();
    file.close();
}

}  // namespace

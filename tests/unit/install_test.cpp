// The install carried out without a dialog, against the plan a preview prints.

#include "install/carry_out.h"
#include "install/plan.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

#ifdef _WIN32
constexpr std::uint32_t kRefused = ERROR_BAD_PATHNAME;
#else
constexpr std::uint32_t kRefused = EXDEV;
#endif

struct Recorder : InstallObserver {
    std::vector<std::string> statuses;
    std::vector<std::uint32_t> failures;
    void status(const std::string& text) override { statuses.push_back(text); }
    void failed(std::uint32_t code) override { failures.push_back(code); }
};

TEST(CarryOut, AnEntryThatLeavesTheTargetIsRefusedAsThePlanSays)
{
    std::vector<std::string> refused = {"..\\out.txt", "a\\..\\..\\out.txt", "..\\target\\in.txt"};
#ifdef _WIN32
    // Device names open the device wherever they stand, with any extension.
    for (const char* device : {"CON", "nul.txt", "sub\\Aux.ini", "COM1", "lpt9.log", "prn\\x", "NUL:", "sub\\com1:"}) refused.push_back(device);
#endif
    for (const std::string& entry : refused) {
        SCOPED_TRACE(entry);
        TempDir temp;
        const std::string source = temp / "profile";
        const std::string target = temp / "target";
        writeFile(temp / "out.txt", "outside");
        writeFile(temp / "target/in.txt", "inside");
        writeFile(temp / "profile/first.txt", "1");
        stdfs::create_directories(temp / "profile/sub");

        Profile profile;
        profile.dir = source;
        profile.deleteList = {entry};
        profile.replaceList = {"first.txt", entry, "after.txt"};
        PlanLooks looks;
        const std::vector<PlannedStep> steps = planInstall(profile, target, PlanOptions{}, looks);
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].action, Action::Keep);
        EXPECT_EQ(steps[0].cause, Cause::Outside);
        EXPECT_EQ(steps[2].action, Action::Fail);
        EXPECT_EQ(steps[2].code, kRefused);

        Recorder recorder;
        EXPECT_TRUE(runDeletePass(target, profile.deleteList, recorder));
        EXPECT_FALSE(runCopyPass(source, target, profile.replaceList, false, recorder));
        EXPECT_EQ(recorder.failures, std::vector<std::uint32_t>{kRefused});
        ASSERT_EQ(recorder.statuses.size(), 3u);  // the delete, the first copy, the refused one
        EXPECT_EQ(recorder.statuses[2], steps[2].copy.source + " -> " + steps[2].copy.destination);
        EXPECT_EQ(readFile(temp / "out.txt"), "outside");
        EXPECT_EQ(readFile(temp / "target/in.txt"), "inside");
        EXPECT_EQ(readFile(temp / "target/first.txt"), "1");
        // Refused before anything is made for it, in the add pass too.
        Recorder adding;
        EXPECT_FALSE(runCopyPass(source, target, {entry}, true, adding));
        EXPECT_EQ(adding.failures, std::vector<std::uint32_t>{kRefused});
        EXPECT_FALSE(stdfs::exists(temp / "target/sub"));
    }
}

TEST(CarryOut, AnEntryThatComesBackInWorks)
{
    TempDir temp;
    writeFile(temp / "profile/x.txt", "x");
    writeFile(temp / "target/old.txt", "old");
    Recorder recorder;
    EXPECT_TRUE(runDeletePass(temp / "target", {"sub\\..\\old.txt"}, recorder));
    EXPECT_TRUE(runCopyPass(temp / "profile", temp / "target", {"sub\\..\\x.txt", ".\\x.txt"}, false, recorder));
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_FALSE(stdfs::exists(temp / "target/old.txt"));
    EXPECT_EQ(readFile(temp / "target/x.txt"), "x");
    EXPECT_FALSE(stdfs::exists(temp / "target/sub"));
}

#ifdef _WIN32
constexpr std::uint32_t kMissing = ERROR_FILE_NOT_FOUND;
#else
constexpr std::uint32_t kMissing = ENOENT;
#endif

// The copies are prepared on a pool, ahead of the commits: what is reported
// and what is put in place still follows the list, up to its first failure
// and no further, and nothing prepared beyond it is left behind.
TEST(CarryOut, ThePoolCommitsInListOrderAndStopsAtTheFirstFailure)
{
    TempDir temp;
    constexpr int kFiles = 300, kMissingAt = 150;
    // Every other file in a directory the first of them makes.
    const auto relative = [](int i) { return (i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt"; };
    const std::string source = temp / "profile", target = temp / "target";
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        std::string entry = relative(i);
        std::replace(entry.begin(), entry.end(), '/', '\\');
        files.push_back(entry);
        if (i != kMissingAt) writeFile(temp / ("profile/" + relative(i)), "file " + std::to_string(i));
    }
    stdfs::create_directories(target);
    const auto temporaries = [&] {
        int count = 0;
        for (const auto& entry : stdfs::recursive_directory_iterator(target))
            count += entry.path().filename().string().starts_with(".vendix-");
        return count;
    };

    Recorder recorder;
    EXPECT_FALSE(runCopyPass(source, target, files, false, recorder));
    EXPECT_EQ(recorder.failures, std::vector<std::uint32_t>{kMissing});
    ASSERT_EQ(recorder.statuses.size(), static_cast<std::size_t>(kMissingAt + 1));
    for (int i = 0; i <= kMissingAt; ++i)
        EXPECT_EQ(recorder.statuses[static_cast<std::size_t>(i)],
                  copyStatusText(copyPaths(source + "\\", target + "\\", files[static_cast<std::size_t>(i)])));
    for (int i = 0; i < kFiles; ++i) {
        const std::string installed = temp / ("target/" + relative(i));
        if (i < kMissingAt) EXPECT_EQ(readFile(installed), "file " + std::to_string(i)) << i;
        else EXPECT_FALSE(stdfs::exists(installed)) << i;
    }
    EXPECT_EQ(temporaries(), 0);

    // The add pass passes over the missing source and copies all the rest.
    Recorder adding;
    EXPECT_TRUE(runCopyPass(source, target, files, true, adding));
    EXPECT_TRUE(adding.failures.empty());
    EXPECT_EQ(adding.statuses.size(), files.size());
    for (int i = kMissingAt + 1; i < kFiles; ++i)
        EXPECT_EQ(readFile(temp / ("target/" + relative(i))), "file " + std::to_string(i)) << i;
    EXPECT_EQ(temporaries(), 0);
}

// As the system's copy writes through a link: the link stays, the file it
// leads to gets the content.
TEST(CarryOut, ADestinationThatLinksToAFileIsWrittenThrough)
{
    TempDir temp;
    writeFile(temp / "profile/f.txt", "new");
    writeFile(temp / "store/f.txt", "old");
    stdfs::create_directories(temp / "target");
    std::error_code error;
    stdfs::create_symlink(temp / "store/f.txt", temp / "target/f.txt", error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    Recorder recorder;
    EXPECT_TRUE(runCopyPass(temp / "profile", temp / "target", {"f.txt"}, false, recorder));
    EXPECT_TRUE(stdfs::is_symlink(temp / "target/f.txt"));
    EXPECT_EQ(readFile(temp / "store/f.txt"), "new");
}

// The first copier of each entry, found by sorting, is the one a table
// that takes the entries in turn names.
TEST(CopiedInPass, TheFirstCopierOfEachEntryIsTheOneTakenInTurnFinds)
{
    std::vector<std::string> lists[] = {
        {},
        {"a"},
        {"a", "b", "a", "c", "b", "a"},
        {"d\\x.txt", "d\\x.txt", "d\\x.txt"},
    };
    // Many distinct entries and a repeat far from its first.
    for (int i = 0; i < 5000; ++i) lists[3].push_back("f" + std::to_string(i));
    lists[3].push_back("f17");
    for (const std::vector<std::string>& list : lists) {
        CopiedInPass copied;
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::optional<std::size_t> first = copied.before(list[i]);
            expected.push_back(first ? *first + 1 : 0);
            copied.copied(list[i], i);
        }
        EXPECT_EQ(CopiedInPass::firstCopiers(list.size(), [&](std::size_t i) { return std::string_view(list[i]); }),
                  expected);
    }
    EXPECT_EQ(CopiedInPass::firstCopiers(6, [](std::size_t i) { return std::string_view(i % 2 ? "x" : "y"); }),
              (std::vector<std::size_t>{0, 0, 1, 2, 1, 2}));
}

}  // namespace

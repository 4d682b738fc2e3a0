// The built program, run as scripts run it.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string output;
};

Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch,
                  const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"})
{
    const std::string outputPath = scratch / "vendix-output.txt";
    Outcome run;
    run.status = testing_support::waitProcess(
        testing_support::startProcess(VENDIX_EXECUTABLE, arguments, outputPath, settings));
    if (run.status < 0) ADD_FAILURE() << "vendix did not end by itself: a box or the dialog was waiting";
    run.output = readFile(outputPath);
    stdfs::remove(outputPath);
    return run;
}

std::vector<std::string> treeOf(const stdfs::path& dir)
{
    std::vector<std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir))
        files.push_back(stdfs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
    std::sort(files.begin(), files.end());
    return files;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(root / "main/config", "=Hlavn\xED profil\r\n-old.log\r\n-absent.log\r\n+app.ini\r\n+plugins\\p.dll\r\n"
                                        "*user.ini\r\n*fresh.ini\r\n");
        writeFile(root / "main/app.ini", "new app");
        writeFile(root / "main/plugins/p.dll", "plugin");
        writeFile(root / "main/user.ini", "profile user");
        writeFile(root / "main/fresh.ini", "fresh");
        writeFile(root / "empty/config", "=Empty lists\n");
        writeFile(target / "old.log", "old");
        writeFile(target / "app.ini", "old app");
        writeFile(target / "user.ini", "my settings");
        writeFile(target / "untouched.txt", "mine");
    }

    TempDir temp;
    stdfs::path root = temp.path() / "profiles";
    stdfs::path target = temp.path() / "target";
    std::string record = temp / "record.ini";
};

TEST_F(ProcessTest, UnattendedInstall)
{
    const Outcome run = runVendix({root.string(), target.string(), record, "/packg=main"}, temp);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(treeOf(target), (std::vector<std::string>{"app.ini", "fresh.ini", "plugins/", "plugins/p.dll",
                                                         "untouched.txt", "user.ini"}));
    EXPECT_EQ(readFile(target / "app.ini"), "new app");
    EXPECT_EQ(readFile(target / "plugins/p.dll"), "plugin");
    EXPECT_EQ(readFile(target / "user.ini"), "my settings");
    EXPECT_EQ(readFile(target / "fresh.ini"), "fresh");
    EXPECT_EQ(readFile(target / "untouched.txt"), "mine");
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=Hlavn\xED profil\r\nDIR=" + root.string() + "\\main\r\n");
}

TEST_F(ProcessTest, EmptyListsWriteTheRecordAndChangeNothing)
{
    const auto before = treeOf(target);
    const Outcome run = runVendix({root.string() + "/", target.string(), "/packg=empty", record}, temp);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(treeOf(target), before);
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=Empty lists\r\nDIR=" + root.string() + "/\\empty\r\n");
}

TEST_F(ProcessTest, ARecordThatCannotBeWrittenGivesStatusThree)
{
    stdfs::create_directory(record);
    const Outcome run = runVendix({root.string(), target.string(), record, "/packg=main"}, temp);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(readFile(target / "app.ini"), "new app");
    EXPECT_TRUE(stdfs::is_directory(record));
}

TEST_F(ProcessTest, SilentEnds)
{
    writeFile(temp / "afile", "x");
    stdfs::create_directories(temp / "no-profiles/sub");
    const std::string missing = temp / "missing";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"missing profiles root", {missing, target.string(), record, "/packg=main"}},
        {"missing target", {root.string(), missing, record, "/packg=main"}},
        {"empty target argument", {root.string(), "", record, "/packg=main"}},
        {"a file as profiles root", {temp / "afile", target.string(), record, "/packg=main"}},
        {"no profile in the root", {temp / "no-profiles", target.string(), record, "/packg=main"}},
        {"/packg= in place of the root", {"/packg=main", target.string(), record}},
    };
    const auto before = treeOf(target);
    for (const auto& c : cases) {
        const Outcome run = runVendix(c.arguments, temp);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.output, "") << c.what;
        EXPECT_EQ(treeOf(target), before) << c.what;
        EXPECT_FALSE(stdfs::exists(record)) << c.what;
    }
}

TEST_F(ProcessTest, SilentEndsNeedNoDisplay)
{
    // Without any display a start-up that ends silently must not fail on the toolkit.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {temp / "missing", target.string()}, {temp / "missing-too"}}) {
        const Outcome run = runVendix(arguments, temp, {"QT_QPA_PLATFORM=xcb"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
    }
}

}  // namespace

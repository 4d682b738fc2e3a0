// The built program, run as scripts run it.

#include "../support/odd_files.h"
#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using testing_support::kNoDisplay;
using testing_support::Outcome;

Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch,
                  const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"})
{
    return testing_support::runProcess(VENDIX_EXECUTABLE, arguments, scratch.str(), settings);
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

TEST_F(ProcessTest, ConfigsThatCannotBeReadAtOnceHoldNothingUp)
{
    // Profiles that were not asked for: a FIFO that nobody writes, and 40 GiB that are all hole.
    stdfs::create_directories(root / "fifo");
    testing_support::WatchedFifo fifo(root / "fifo/config");
    stdfs::create_directories(root / "sparse");
    testing_support::writeSparse(root / "sparse/config", {{0, "=Sparse\n"}}, std::uint64_t{40} << 30);
    const Outcome run = runVendix({root.string(), target.string(), record, "/packg=main"}, temp);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(target / "app.ini"), "new app");
    EXPECT_FALSE(fifo.wasOpened());
}

TEST_F(ProcessTest, ARecordThatIsNoRegularFileIsWrittenInPlaceWithoutWaiting)
{
    const std::string read = temp / "read.fifo";
    const std::string unread = temp / "unread.fifo";
    ASSERT_EQ(::mkfifo(read.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(unread.c_str(), 0644), 0);
    const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const struct {
        const char* what;
        std::string record;
        int status;
    } cases[] = {
        {"a FIFO with a reader", read, 0},
        {"a FIFO that nobody reads", unread, 3},
        {"a device that takes writes", "/dev/null", 0},
    };
    for (const auto& c : cases) {
        const Outcome run = runVendix({root.string(), target.string(), c.record, "/packg=main"}, temp);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    }
    EXPECT_TRUE(stdfs::is_fifo(read));
    EXPECT_TRUE(stdfs::is_fifo(unread));
    EXPECT_TRUE(stdfs::is_character_file("/dev/null"));
    char bytes[4096];
    const ssize_t n = ::read(reader, bytes, sizeof bytes);
    ::close(reader);
    EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0),
              "[PACKAGE]\r\nNAME=Hlavn\xED profil\r\nDIR=" + root.string() + "\\main\r\n");
}

TEST_F(ProcessTest, ASourceThatIsNoRegularFileFailsAtOnce)
{
    stdfs::create_directories(root / "odd");
    testing_support::WatchedFifo fifo(root / "odd/fifo");
    writeFile(root / "odd/after.ini", "after");
    for (const std::string line : {"+fifo", "*fifo"}) {
        writeFile(root / "odd/config", "=Odd\n" + line + "\n*after.ini\n");
        const Outcome run = runVendix({root.string(), target.string(), record, "/packg=odd"}, temp, kNoDisplay);
        EXPECT_EQ(run.status, 4) << line;
        EXPECT_TRUE(run.output.ends_with("vendix: err: 0x00000016 (22)- Invalid argument\n")) << line << ": "
                                                                                              << run.output;
        EXPECT_FALSE(stdfs::exists(target / "fifo")) << line;
        EXPECT_FALSE(stdfs::exists(target / "after.ini")) << line;
        EXPECT_FALSE(stdfs::exists(record)) << line;
    }
    EXPECT_FALSE(fifo.wasOpened());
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

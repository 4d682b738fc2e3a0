// The built program, run as scripts run it.

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string output;
};

// A box nobody answers would wait for ever: a run that takes far longer than
// any install here is ended and reported, rather than hanging the suite.
Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch,
              const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"})
{
    const std::string outputPath = scratch / "vendix-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> words = {VENDIX_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The settings given replace the inherited ones; the display goes unless given.
    std::vector<std::string> environment = settings;
    environment.emplace_back("LC_ALL=C.UTF-8");
    for (char** e = environ; *e; ++e) {
        const std::string_view entry{*e};
        const std::string_view key = entry.substr(0, entry.find('=') + 1);
        const bool replaced = key == "LC_ALL=" || key == "DISPLAY=" || key == "WAYLAND_DISPLAY=" ||
                              std::any_of(settings.begin(), settings.end(),
                                          [&](const std::string& s) { return s.starts_with(key); });
        if (!replaced) environment.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    Outcome run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vendix did not end: a box or the dialog was waiting";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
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

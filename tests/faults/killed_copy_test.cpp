// A run killed at any moment while a large file replaces another: the
// destination is always the whole old or the whole new file, and the next
// run leaves no temporary file behind, with or without unnamed ones.

#include "fault_support.h"

#include "../support/vendix_process.h"

#include "app/installer_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <csignal>
#include <sys/wait.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::size_t kFileBytes = 64 << 20;
constexpr int kKills = 20;

std::string randomBytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// The environment of a run on a file system without unnamed temporary files.
std::vector<std::string> withoutUnnamedFiles()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"QT_QPA_PLATFORM=offscreen", std::string("LD_PRELOAD=") + NO_UNNAMED_FILES_LIBRARY,
            // The preloaded library comes before the sanitizer's run time, which would refuse to start.
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// The run started as `pid`, killed once `wait` has passed; false where it did not start.
bool killedAfter(pid_t pid, std::chrono::microseconds wait)
{
    if (pid <= 0) return false;
    std::this_thread::sleep_for(wait);
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return true;
}

bool isTemporary(const std::string& name) { return name.starts_with(".vendix-"); }

TEST(KilledCopy, TheDestinationIsAlwaysWholeAndNothingIsLeftAfterTheNextRun)
{
    const struct {
        const char* name;
        bool named;  // no unnamed temporary files on this file system
    } cases[] = {{"unnamed temporary files", false}, {"named temporary files", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string root = scratch / "profiles";
        const std::string target = scratch / "target";
        const std::string destination = scratch / "target/big.bin";
        const std::string newContent = randomBytes(kFileBytes, 1);
        const std::string oldContent = randomBytes(kFileBytes, 2);
        writeFile(scratch / "profiles/big/config", "=Big\n+big.bin\n");
        writeFile(scratch / "profiles/big/big.bin", newContent);
        const std::vector<std::string> arguments = {root, target, "/packg=big"};
        const std::vector<std::string> settings =
            c.named ? withoutUnnamedFiles() : std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"};
        auto start = [&] { return testing_support::startProcess(VENDIX_EXECUTABLE, arguments, scratch / "out.txt", settings); };

        // One whole run tells how long a run takes here, the span the kills are spread over.
        writeFile(destination, oldContent);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(fault_support::waitVendix(start()), EXIT_INSTALLED) << readFile(scratch / "out.txt");
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        ASSERT_EQ(readFile(destination), newContent);

        const auto seed = std::random_device{}();
        std::mt19937 generator(seed);
        std::uniform_int_distribution<std::int64_t> moment(0, span.count());
        int oldSeen = 0, newSeen = 0, leftovers = 0;
        for (int run = 0; run < kKills; ++run) {
            SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
            writeFile(destination, oldContent);
            ASSERT_TRUE(killedAfter(start(), std::chrono::microseconds(moment(generator))));

            const std::string now = readFile(destination);
            EXPECT_TRUE(now == oldContent || now == newContent) << "a destination of " << now.size() << " bytes";
            (now == newContent ? newSeen : oldSeen)++;
            for (const std::string& name : fault_support::entries(target)) {
                if (name == "big.bin") continue;
                EXPECT_TRUE(isTemporary(name)) << name;
                // An unnamed file gets a name only once complete, in the gap of two
                // system calls before the rename: never a part of one.
                if (!c.named) {
                    EXPECT_EQ(readFile(scratch / ("target/" + name)), newContent) << name << " is a partial copy";
                }
                leftovers++;
            }
            // The next run removes what this one left, whatever state it is in.
            if (run % 4 == 3) {
                ASSERT_EQ(fault_support::waitVendix(start()), EXIT_INSTALLED) << readFile(scratch / "out.txt");
                EXPECT_EQ(fault_support::entries(target), std::vector<std::string>{"big.bin"});
            }
        }
        ASSERT_EQ(fault_support::waitVendix(start()), EXIT_INSTALLED) << readFile(scratch / "out.txt");
        EXPECT_EQ(fault_support::entries(target), std::vector<std::string>{"big.bin"});
        std::printf("%s, %d kills: %d old, %d new, %d temporary files left by a kill\n", c.name, kKills, oldSeen,
                    newSeen, leftovers);
    }
}

// Where a temporary cannot be locked it is not kept: nothing is left behind,
// and the box says why.
TEST(KilledCopy, ATemporaryThatCannotBeLockedIsRemovedAndTheFailureSaysWhy)
{
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=P\n+a.txt\n");
    writeFile(scratch / "profiles/p/a.txt", "new");
    writeFile(scratch / "target/a.txt", "old");
    std::vector<std::string> settings = withoutUnnamedFiles();
    settings.erase(settings.begin());  // no platform: nobody answers the box
    settings.push_back("VENDIX_TEST_NO_LOCKS=1");
    settings.insert(settings.end(), testing_support::kNoDisplay.begin(), testing_support::kNoDisplay.end());
    const auto run = testing_support::runProcess(VENDIX_EXECUTABLE, {scratch / "profiles", scratch / "target", "/packg=p"},
                                                 scratch.str(), settings);
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.output.find("vendix: err: 0x00000025 (37)- No locks available"), std::string::npos) << run.output;
    EXPECT_EQ(testing_support::entriesOf(scratch.path() / "target"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(readFile(scratch / "target/a.txt"), "old");
}

// A killed install's log names only what is in place: each file it says it
// deleted is gone, each directory it made is there, each file it copied
// holds the profile's bytes, whenever the kill comes.
TEST(KilledCopy, TheLogOfAKilledInstallNamesOnlyWhatIsInPlace)
{
    constexpr int kFiles = 3000;
    constexpr int kDirectories = 30;
    constexpr int kLoggedKills = 10;
    TempDir scratch;
    const std::string root = scratch / "profiles";
    const std::string target = scratch / "target";
    const std::string log = scratch / "install.log";
    std::string config = "=Many\n";
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % kDirectories) + "/f" + std::to_string(i) + ".txt";
        names.push_back(name);
        config += "-gone" + std::to_string(i) + ".txt\n+d" + std::to_string(i % kDirectories) + "\\f" +
                  std::to_string(i) + ".txt\n";
        writeFile(root + "/many/" + name, "new " + name);
    }
    writeFile(root + "/many/config", config);
    // Half the directories are there, with every other file in them to replace.
    const auto freshTarget = [&] {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        for (int i = 0; i < kFiles; ++i) {
            writeFile(target + "/gone" + std::to_string(i) + ".txt", "to delete");
            if (i % kDirectories < kDirectories / 2 && i % 2 == 0) writeFile(target + "/" + names[i], "old");
        }
        for (int d = 0; d < kDirectories / 2; ++d) std::filesystem::create_directories(target + "/d" + std::to_string(d));
    };
    std::vector<std::string> settings(testing_support::kNoDisplay);
    settings.push_back("VENDIX_LOG=" + log);
    const auto start = [&] {
        return testing_support::startProcess(VENDIX_EXECUTABLE, {root, target, "/packg=many"}, scratch / "out.txt",
                                             settings);
    };

    freshTarget();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(fault_support::waitVendix(start()), EXIT_INSTALLED) << readFile(scratch / "out.txt");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    ASSERT_NE(readFile(log).find("\nsummary: "), std::string::npos);

    const auto seed = std::random_device{}();
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    for (int run = 0; run < kLoggedKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
        freshTarget();
        ASSERT_TRUE(killedAfter(start(), std::chrono::microseconds(moment(generator))));

        std::istringstream lines(readFile(log));
        int checked = 0;
        for (std::string line; std::getline(lines, line) && !lines.eof();) {
            const std::string word = line.substr(0, line.find(' '));
            const std::string text = line.size() > 8 ? line.substr(8) : "";
            const auto arrow = text.find(" -> ");
            if (word == "delete") {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(text))) << line;
            } else if (word == "mkdir") {
                EXPECT_TRUE(std::filesystem::is_directory(text)) << line;
            } else if (word == "create" || word == "replace" || word == "same") {
                ASSERT_NE(arrow, std::string::npos) << line;
                EXPECT_EQ(readFile(text.substr(arrow + 4)), readFile(text.substr(0, arrow))) << line;
            } else {
                EXPECT_TRUE(word == "keep" || word == "record" || word.starts_with("[") || word.starts_with("NAME=") ||
                            word.starts_with("DIR=") || word == "summary:")
                    << line;
            }
            ++checked;
        }
        std::printf("killed with %d of its %d lines in the log\n", checked, 2 * kFiles + kDirectories / 2 + 1);
    }
}

}  // namespace

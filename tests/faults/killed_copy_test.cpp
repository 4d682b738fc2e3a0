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
#include <random>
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
            const pid_t pid = start();
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(generator)));
            ::kill(pid, SIGKILL);
            int wstatus = 0;
            ::waitpid(pid, &wstatus, 0);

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

}  // namespace

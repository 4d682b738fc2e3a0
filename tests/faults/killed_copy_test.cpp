// A run killed at any moment while a large file replaces another: the
// destination is always the whole old or the whole new file.

#include "fault_support.h"

#include "app/installer_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

TEST(KilledCopy, TheDestinationIsAlwaysWholeAndNoPartialFileStays)
{
    TempDir scratch;
    const std::string root = scratch / "profiles";
    const std::string target = scratch / "target";
    const std::string destination = scratch / "target/big.bin";
    const std::string newContent = randomBytes(kFileBytes, 1);
    const std::string oldContent = randomBytes(kFileBytes, 2);
    writeFile(scratch / "profiles/big/config", "=Big\n+big.bin\n");
    writeFile(scratch / "profiles/big/big.bin", newContent);
    const std::vector<std::string> arguments = {root, target, "/packg=big"};

    // One whole run tells how long a run takes here, the span the kills are spread over.
    writeFile(destination, oldContent);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(fault_support::waitVendix(fault_support::startVendix(arguments, scratch / "out.txt")), EXIT_INSTALLED);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile(destination), newContent);

    const auto seed = std::random_device{}();
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    int oldSeen = 0, newSeen = 0, completeLeftovers = 0;
    for (int run = 0; run < kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
        writeFile(destination, oldContent);
        const pid_t pid = fault_support::startVendix(arguments, scratch / "out.txt");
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
            // The unnamed file gets a name only once complete, just before the rename:
            // a kill in that gap of two system calls leaves a whole copy, never a part.
            EXPECT_EQ(readFile(scratch / ("target/" + name)), newContent) << name << " is a partial copy";
            completeLeftovers++;
            std::filesystem::remove(scratch / ("target/" + name));
        }
    }
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
    RecordProperty("complete_leftovers", completeLeftovers);
    std::printf("%d kills: %d old, %d new, %d complete copies left under a temporary name\n", kKills, oldSeen,
                newSeen, completeLeftovers);
}

}  // namespace

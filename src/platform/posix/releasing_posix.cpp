// Letting go of many files whose blocks are slow to free: on threads, or in
// a process of their own that outlives this one.

#include "platform/posix/releasing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Threads that let go of the files an undo replaced: with a discard per freed
// block, 32 took 10,000 small files' discards in a third of the time 8 did.
constexpr std::size_t kReleasingThreads = 32;
// From this many replaced files on, a process of their own lets go of them.
constexpr std::size_t kReleasedApart = 64;

// Lets go of `held` in a process of its own, which outlives this one: the
// undo is done and on the disk, and nobody waits for the blocks to be freed.
// False where no such process could be made. That process closes every other
// descriptor, so that it holds no lock or pipe of this one's, and waits until
// this one has let go of its own references, so that its closes are the last.
bool releaseApart(std::vector<Fd>& held)
{
    std::vector<unsigned> kept;
    kept.reserve(held.size() + 1);
    for (const Fd& fd : held) kept.push_back(static_cast<unsigned>(fd.get()));
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return false;
    kept.push_back(static_cast<unsigned>(gate[0]));
    std::sort(kept.begin(), kept.end());
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(gate[0]);
        ::close(gate[1]);
        return false;
    }
    if (child == 0) {
        // Only calls that are safe after a fork of a process with threads.
        if (::fork() != 0) ::_exit(0);
        unsigned from = 0;
        for (const unsigned fd : kept) {
            if (fd > from) ::close_range(from, fd - 1, 0);
            from = fd + 1;
        }
        ::close_range(from, ~0U, 0);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        for (const unsigned fd : kept) ::close(static_cast<int>(fd));
        ::_exit(0);
    }
    ::close(gate[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    held.clear();
    ::close(gate[1]);
    return true;
}

}  // namespace

void letGoOf(std::vector<Fd>& held, bool apart)
{
    if (!apart || held.size() < kReleasedApart || !releaseApart(held)) {
        std::atomic<std::size_t> next{0};
        const auto release = [&] {
            for (std::size_t i; (i = next++) < held.size();) held[i].reset();
        };
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < std::min<std::size_t>(kReleasingThreads, held.size() / 64 + 1); ++t)
            helpers.emplace_back(release);
        release();
    }
    held.clear();
}

}  // namespace platform::posix

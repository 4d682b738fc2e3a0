/*
 * Makes the odd files a test needs, a FIFO with a thread watching it, a bound socket and a file
 * with holes, and tells whether a file has holes. The watch sleeps for its patience, then tries
 * the FIFO's writing end about every 50 milliseconds until the destructor stops it, and reports to
 * the test through the atomic opened_. What cannot be made throws std::runtime_error; hasHoles
 * answers false for a file it cannot look at.
 */
#include "odd_files.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

WatchedFifo::WatchedFifo(std::filesystem::path path, std::chrono::seconds patience) : path_(std::move(path))
{
    if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
    watch_ = std::jthread([this, patience](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // True when the time ran out, false when the watch is to end.
        auto wait = [&](auto duration) {
            // The predicate is never true, so a stray wake goes back to sleep; the time or the
            // stop token ends the wait, and the destructor need not sit out the patience.
            wake.wait_for(lock, stop, duration, [] { return false; });
            return !stop.stop_requested();
        };
        if (!wait(patience)) return;
        do {
            // Opening the writing end without waiting succeeds only while a reader holds the FIFO.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened_ = true;
                ::close(fd);  // the reader sees the end of the file
            }
        } while (wait(std::chrono::milliseconds(50)));
    });
}

WatchedFifo::~WatchedFifo()
{
    watch_.request_stop();
    watch_.join();
}

void makeSocket(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // The zero byte that ends the name must fit too, so a name as long as sun_path is already too
    // long.
    if (name.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + name);
    name.copy(address.sun_path, name.size());
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) throw std::runtime_error("bind failed: " + name);
}

void writeSparse(const std::filesystem::path& path, const std::vector<std::pair<std::uint64_t, std::string>>& data,
                 std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    // The length is set first, without data: ranges no write touches stay holes, and a write past
    // `size` makes the file longer.
    bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [offset, bytes] : data)
        written = written &&
                  ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

bool hasHoles(const std::filesystem::path& path)
{
    struct stat st {};
    // st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes, so a file of 1 MiB with 8
    // blocks has holes.
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

}  // namespace testing_support

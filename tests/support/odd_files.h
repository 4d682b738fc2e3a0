#pragma once
// Files that are not regular files, and files mostly made of holes (POSIX).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A FIFO that nobody writes to, watched. Code that opens it for reading would
// wait for ever; once the patience has run out the watch opens the other end,
// so that such a wait ends and the test fails instead of hanging.
class WatchedFifo {
public:
    explicit WatchedFifo(std::filesystem::path path, std::chrono::seconds patience = std::chrono::seconds(10));
    ~WatchedFifo();
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    // True when something held it open for reading after the patience ran out.
    bool wasOpened() const { return opened_; }

private:
    std::filesystem::path path_;
    std::atomic<bool> opened_ = false;
    std::jthread watch_;
};

// A bound socket file at `path`, left behind when its socket closes.
void makeSocket(const std::filesystem::path& path);

// A file holding `data` (offset, bytes) and holes elsewhere, where the file
// system keeps holes; `size` bytes long, or as long as the data needs.
void writeSparse(const std::filesystem::path& path, const std::vector<std::pair<std::uint64_t, std::string>>& data,
                 std::uint64_t size);

// Whether the file takes less room on the disk than its size says.
bool hasHoles(const std::filesystem::path& path);

}  // namespace testing_support

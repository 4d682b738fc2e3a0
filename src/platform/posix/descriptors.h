#pragma once
// Open descriptors: closed on every way out, and room for many made up front.

#include <utility>

#include <unistd.h>

namespace platform::posix {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close succeeded: a late write error shows here.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Makes room in the descriptor table for `count` open files at once.
void reserveDescriptors(long count);

// How many descriptors the process holds now.
long openDescriptors();

// The soft limit of open files, raised toward `wanted` as far as the hard
// one allows (anyone may), and never above `wanted`.
long raiseOpenFileLimit(long wanted);

}  // namespace platform::posix

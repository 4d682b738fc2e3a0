/*
 * Gives the fault tests a tmpfs of limited size to fill, and starts and watches the program
 * through the shared process helpers and /proc. A failed mount is kept as a reason instead of
 * thrown, so a test can ask before using the disk.
 */
#include "fault_support.h"

#include "../support/vendix_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fault_support {

SmallDisk::SmallDisk(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("vendix-test", dir_.str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        whyNot_ = std::strerror(errno);
    }
}

SmallDisk::~SmallDisk()
{
    // Detaching works even while a file there is still open, and runs before dir_ is destroyed.
    if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
}

void SmallDisk::fill(const std::string& name) const
{
    const int fd = ::open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Single bytes take up whatever a whole block could not.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

pid_t startVendix(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    return testing_support::startProcess(VENDIX_EXECUTABLE, arguments, outputPath);
}

int waitVendix(pid_t pid) { return testing_support::waitProcess(pid); }

std::vector<std::string> entries(const std::string& dir) { return testing_support::entriesOf(dir); }

pid_t childOf(pid_t parent)
{
    // Lists only children started by the main thread; an empty or absent list leaves 0.
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

bool heldIn(pid_t pid, long number)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "syscall");
        long nr = -1;
        // The file starts with a number only while the thread is blocked; "running" fails to parse
        // and is passed over.
        if (in >> nr && nr == number) return true;
    }
    return false;
}

}  // namespace fault_support

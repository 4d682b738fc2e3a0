#include "fault_support.h"

#include "../support/vendix_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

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
    if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
}

void SmallDisk::fill(const std::string& name) const
{
    const int fd = ::open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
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

}  // namespace fault_support

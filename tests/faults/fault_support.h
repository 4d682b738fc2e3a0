#pragma once
// What the fault tests share: a small file system that really fills up, and
// the built program run as a script runs it.

#include "../support/temp_dir.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace fault_support {

// The tools the fault tests drive the program with (Debian: strace, util-linux).
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSetpriv[] = "/usr/bin/setpriv";

// A tmpfs of `bytes` mounted on a fresh directory for the test's lifetime, so
// that running out of space is real even for root, whom permissions never stop.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    std::string operator/(const std::string& relative) const { return dir_ / relative; }
    std::string str() const { return dir_.str(); }

    // Writes a file that takes every remaining byte.
    void fill(const std::string& name) const;

private:
    testing_support::TempDir dir_;
    bool mounted_ = false;
    std::string whyNot_;
};

// Starts the built program with `arguments`, stdin from /dev/null, output into
// `outputPath`, under the offscreen platform and without a display.
pid_t startVendix(const std::vector<std::string>& arguments, const std::string& outputPath);

// Waits for the program, killing it after two minutes (a box nobody answers);
// gives its exit status, or -1 when it did not exit by itself.
int waitVendix(pid_t pid);

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir);

// The pid of the only child of `parent`, once it has one (0 before).
pid_t childOf(pid_t parent);

// Whether a thread of `pid` is held at the entry of the system call `number`.
bool heldIn(pid_t pid, long number);

}  // namespace fault_support

// Skips the test when no small disk could be mounted here.
#define REQUIRE_SMALL_DISK(disk)                                                                              \
    if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << (disk).whyNot()                   \
                                        << "): needs root with CAP_SYS_ADMIN; a full disk is not faked"

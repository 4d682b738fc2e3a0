// How the copies of a real install reach the disk, seen from outside the
// process: the order of its system calls (strace), a commit held back while
// the destination appears, few open files, and what a replaced file keeps.

#include "fault_support.h"

#include "../support/vendix_process.h"

#include "app/installer_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using fault_support::childOf;
using fault_support::heldIn;
using fault_support::kSetpriv;
using fault_support::kStrace;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

#define REQUIRE_STRACE()                                                                                               \
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace << " here (Debian: strace)"

// An install that both replaces and adds, in an existing directory and in one it creates.
struct Install {
    TempDir scratch;
    std::string root = scratch / "profiles";
    std::string target = scratch / "target";
    std::string record = scratch / "records/record.ini";
    int placed = 0; // files the install puts in place

    explicit Install(int files)
    {
        std::string config = "=Engine\n";
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            writeFile(scratch / ("profiles/p/" + name), "new " + name);
            writeFile(scratch / ("profiles/p/sub/" + name), "new sub " + name);
            const bool there = i % 2 == 0, adding = i % 3 == 0;
            if (there) writeFile(scratch / ("target/" + name), "old");
            config += (adding ? "*" : "+") + name + "\n+sub\\" + name + "\n";
            placed += (there && adding) ? 1 : 2;
        }
        writeFile(scratch / "profiles/p/config", config);
        writeFile(record, "[PACKAGE]\r\nNAME=Old\r\nDIR=old\r\n");
    }

    std::vector<std::string> arguments() const { return {root, target, record, "/packg=p"}; }
};

// One system call of a trace, its entry and its end joined.
struct Call {
    std::size_t entered = 0; // line numbers: where it began and where it ended
    std::size_t ended = 0;
    std::string name;
    std::string text; // arguments and result, as strace -y wrote them
};

// Reads `strace -f -y` output; an interrupted call ("<unfinished ...>") is
// joined with its "<... resumed>" line of the same thread.
std::vector<Call> readTrace(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Call> calls;
    std::map<std::string, Call> open; // by thread
    const std::regex start(R"(^(\d+) +([a-z0-9_]+)\((.*)$)");
    const std::regex resumed(R"(^(\d+) +<\.\.\. ([a-z0-9_]+) resumed>(.*)$)");
    std::string line;
    for (std::size_t number = 0; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_match(line, m, resumed)) {
            auto found = open.find(m[1]);
            if (found == open.end()) continue;
            Call call = found->second;
            open.erase(found);
            call.ended = number;
            call.text += m[3];
            calls.push_back(call);
        } else if (std::regex_match(line, m, start)) {
            Call call{number, number, m[2], m[3]};
            const auto cut = call.text.find(" <unfinished ...>");
            if (cut != std::string::npos) {
                call.text.resize(cut);
                open[m[1]] = call;
            } else {
                calls.push_back(call);
            }
        }
    }
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.ended < b.ended; });
    return calls;
}

// The descriptors a call names, as "<path>" decorations, in order; each
// number's path is noted for the calls that name a descriptor through /proc.
std::vector<std::string> decorations(const std::string& text, std::map<std::string, std::string>& fdPaths)
{
    std::vector<std::string> found;
    static const std::regex fd(R"((-?\d+|AT_FDCWD)<([^>]*)>)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), fd); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[2]);
        fdPaths[(*it)[1]] = (*it)[2];
    }
    return found;
}

std::vector<std::string> quoted(const std::string& text)
{
    std::vector<std::string> found;
    static const std::regex string(R"x("((?:[^"\\]|\\.)*)")x");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), string); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// A call that writes a file: when its last write ended, by the file.
bool notedWrite(const Call& call, const std::vector<std::string>& fds, std::map<std::string, std::size_t>& written)
{
    if (call.name == "write" || call.name == "pwrite64" || call.name == "ftruncate") {
        if (!fds.empty()) written[fds[0]] = call.ended;
        return true;
    }
    if (call.name != "copy_file_range") return false;
    if (fds.size() >= 2) written[fds[1]] = call.ended;
    return true;
}

bool succeeded(const Call& call)
{
    return call.text.find(") = 0") != std::string::npos || call.text.ends_with("= 0");
}

// `otherFileSystem`: where the way back is kept apart from the target, whose
// flushes cover only what is beneath it; "" where all is on one.
void expectFlushOrder(const std::vector<std::string>& settings, const std::string& otherFileSystem)
{
    Install install(40);
    const std::string trace = install.scratch / "trace.txt";
    std::vector<std::string> arguments = {"-f",
                                          "-y",
                                          "-qq",
                                          "-o",
                                          trace,
                                          "-e",
                                          "trace=openat,write,pwrite64,copy_file_range,ftruncate,fsync,fdatasync,"
                                          "syncfs,sync,linkat,renameat,renameat2,mkdir,mkdirat,close",
                                          VENDIX_EXECUTABLE};
    for (const std::string& a : install.arguments()) arguments.push_back(a);
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    const int status = testing_support::waitProcess(
        testing_support::startProcess(kStrace, arguments, install.scratch / "output.txt", environment));
    if (status != EXIT_INSTALLED && readFile(install.scratch / "output.txt").find("PTRACE") != std::string::npos)
        GTEST_SKIP() << "strace may not trace here: " << readFile(install.scratch / "output.txt");
    ASSERT_EQ(status, EXIT_INSTALLED) << readFile(install.scratch / "output.txt");
    ASSERT_EQ(readFile(install.target + "/sub/f0.txt"), "new sub f0.txt");

    const std::string target = stdfs::canonical(install.target).string();
    const std::string records = stdfs::canonical(install.scratch / "records").string();
    std::map<std::string, std::size_t> written;  // file → when its last write ended
    std::map<std::string, std::size_t> flushed;  // file → when a flush that covers it began
    std::map<std::string, std::string> named;    // temporary name → file
    std::map<std::string, std::size_t> newEntry; // directory → its last new entry
    std::map<std::string, std::size_t> dirFlushed;
    std::map<std::string, std::string> fdPaths; // descriptor number → what it was last seen as
    int placed = 0, recordsPlaced = 0;

    // The data of `file` is on the disk when a flush began after its last write.
    auto check = [&](const std::string& file, const std::string& destination, const Call& call) {
        const bool onDisk = flushed.contains(file) && written.contains(file) && flushed[file] > written[file];
        EXPECT_TRUE(onDisk) << destination << " put in place at line " << call.ended << " before its data was flushed";
    };
    auto putInPlace = [&](const std::string& file, const std::string& dir, const std::string& name, const Call& call) {
        if (name.starts_with(".vendix-")) {
            named[dir + "/" + name] = file;
            return;
        }
        if (dir == records && name == "record.ini") {
            ++recordsPlaced;
            check(file, name, call);
            for (const auto& [directory, when] : newEntry) {
                if (directory == records) continue;
                EXPECT_TRUE(dirFlushed.contains(directory) && dirFlushed[directory] > when)
                    << "the record was put in place before " << directory << " was flushed";
            }
            return;
        }
        if (!dir.starts_with(target)) return;
        ++placed;
        check(file, dir + "/" + name, call);
        newEntry[dir] = call.ended;
    };

    for (const Call& call : readTrace(trace)) {
        const auto fds = decorations(call.text, fdPaths);
        const auto strings = quoted(call.text);
        if (notedWrite(call, fds, written)) continue;
        if (call.name == "syncfs" || call.name == "sync") {
            // Covers every file of its file system whose writes had ended
            // when it began, and every entry made in a directory there by then.
            const auto onIt = [&](const std::string& path) {
                if (call.name == "sync" || otherFileSystem.empty() || fds.empty()) return true;
                return path.starts_with(otherFileSystem) == fds[0].starts_with(otherFileSystem);
            };
            for (const auto& [file, when] : written)
                if (when < call.entered && onIt(file)) flushed[file] = call.entered;
            for (const auto& [directory, when] : newEntry)
                if (when < call.entered && onIt(directory)) dirFlushed[directory] = call.entered;
            if (!fds.empty()) dirFlushed[fds[0]] = call.entered;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            if (!fds.empty() && written.contains(fds[0]) && written[fds[0]] < call.entered)
                flushed[fds[0]] = call.entered;
            if (!fds.empty() && call.name == "fsync") dirFlushed[fds[0]] = call.entered;
        } else if (call.name == "mkdir" && succeeded(call) && !strings.empty()) {
            const stdfs::path made = strings[0];
            newEntry[made.parent_path().string()] = call.ended;
        } else if (call.name == "linkat" && succeeded(call) && strings.size() >= 2 && fds.size() >= 2) {
            // linkat(fd<file>, "", dirfd<dir>, "name", AT_EMPTY_PATH) or linkat(dirfd<dir>, "temp", dirfd<dir>, "name",
            // 0)
            std::string file;
            if (strings[0].empty())
                file = fds[0];
            else if (strings[0].starts_with("/proc/self/fd/"))
                file = fdPaths[strings[0].substr(14)];
            else
                file = named[fds[0] + "/" + strings[0]];
            putInPlace(file, fds.back(), strings.back(), call);
        } else if ((call.name == "renameat" || call.name == "renameat2") && succeeded(call) && fds.size() >= 2) {
            putInPlace(named[fds[0] + "/" + strings[0]], fds[1], strings[1], call);
        }
    }
    EXPECT_EQ(placed, install.placed) << "the trace did not show every file put in place: the test proves nothing";
    EXPECT_EQ(recordsPlaced, 1);
}

TEST(CopyEngine, NothingIsPutInPlaceBeforeItsDataAndNoRecordBeforeItsDirectoriesReachTheDisk)
{
    REQUIRE_STRACE();
    TempDir state;
    {
        SCOPED_TRACE("the way back kept on the target's file system");
        expectFlushOrder({"XDG_STATE_HOME=" + state.str()}, "");
    }
    {
        SCOPED_TRACE("no way back kept");
        expectFlushOrder({"VENDIX_WAY_BACK=off"}, "");
    }
    // The record kept on another file system flushes nothing of the target's.
    fault_support::SmallDisk elsewhere(8 << 20);
    if (!elsewhere.mounted()) GTEST_SKIP() << "no tmpfs for the way back here: " << elsewhere.whyNot();
    SCOPED_TRACE("the way back kept on another file system");
    expectFlushOrder({"XDG_STATE_HOME=" + elsewhere.str()}, stdfs::canonical(elsewhere.str()).string());
}

// Where the target refuses new entries, the install writes the file itself:
// the way back's line for it and the copy that keeps its old bytes are on the
// disk before the first byte of it changes, or a power loss meanwhile could
// leave it torn with nothing to give back.
TEST(CopyEngine, AFileWrittenInPlaceChangesOnlyOnceItsWayBackIsOnTheDisk)
{
    REQUIRE_STRACE();
    if (::geteuid() != 0) GTEST_SKIP() << "only root may make a directory immutable";
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=InPlace\n+settings.ini\n");
    writeFile(scratch / "profiles/p/settings.ini", "new settings");
    writeFile(scratch / "target/settings.ini", "old settings");
    const std::string state = scratch / "state";
    const int dir = ::open((scratch / "target").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    int flags = 0;
    if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(dir, FS_IOC_SETFLAGS, &flags)) != 0) {
        ::close(dir);
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    const std::string trace = scratch / "trace.txt";
    const int status = testing_support::waitProcess(testing_support::startProcess(
        kStrace,
        {"-f", "-y", "-qq", "-o", trace, "-e", "trace=openat,write,pwrite64,copy_file_range,ftruncate,fsync,fdatasync,syncfs,sync,close",
         VENDIX_EXECUTABLE, scratch / "profiles", scratch / "target", "/packg=p"},
        scratch / "output.txt", {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + state}));
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(dir, FS_IOC_SETFLAGS, &flags);
    ::close(dir);
    ASSERT_EQ(status, EXIT_INSTALLED) << readFile(scratch / "output.txt");
    ASSERT_EQ(readFile(scratch / "target/settings.ini"), "new settings");

    const std::string file = stdfs::canonical(scratch / "target/settings.ini").string();
    const std::string kept = stdfs::canonical(state).string();
    std::map<std::string, std::size_t> written, flushed;
    std::map<std::string, std::string> fdPaths;
    bool changed = false;
    for (const Call& call : readTrace(trace)) {
        const auto fds = decorations(call.text, fdPaths);
        const bool intoFile = (call.name == "copy_file_range" ? fds.size() >= 2 && fds[1] == file
                                                              : !fds.empty() && fds[0] == file);
        if (intoFile && !changed && call.name != "openat" && call.name != "close" && call.name != "fdatasync" &&
            call.name != "fsync") {
            changed = true;
            std::size_t ofTheWayBack = 0;
            for (const auto& [path, when] : written) {
                if (!path.starts_with(kept)) continue;
                ++ofTheWayBack;
                EXPECT_TRUE(flushed.contains(path) && flushed[path] > when)
                    << path << " was not on the disk when " << file << " began to change (line " << call.entered << ")";
            }
            EXPECT_GE(ofTheWayBack, 1u) << "nothing of the way back was seen written: the test proves nothing";
        }
        if (notedWrite(call, fds, written)) continue;
        if (call.name == "syncfs" || call.name == "sync") {
            for (const auto& [path, when] : written)
                if (when < call.entered) flushed[path] = call.entered;
        } else if ((call.name == "fsync" || call.name == "fdatasync") && !fds.empty()) {
            flushed[fds[0]] = call.entered;
        }
    }
    EXPECT_TRUE(changed) << "the trace did not show the file written in place";
}

// The undo of an install, traced: each file it copies back is on the disk
// before it takes its place, and every directory it changed is flushed
// before the level that names its steps is dropped.
void expectUndoFlushOrder(const std::string& state, const std::string& otherFileSystem)
{
    Install install(40);
    const std::vector<std::string> settings = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + state};
    ASSERT_EQ(testing_support::waitProcess(testing_support::startProcess(VENDIX_EXECUTABLE, install.arguments(),
                                                                         install.scratch / "install.txt", settings)),
              EXIT_INSTALLED)
        << readFile(install.scratch / "install.txt");
    const std::string trace = install.scratch / "trace.txt";
    const std::vector<std::string> arguments = {"-f", "-y", "-qq", "-o", trace, "-e",
                                                "trace=openat,write,pwrite64,copy_file_range,ftruncate,fsync,fdatasync,"
                                                "syncfs,sync,linkat,renameat,renameat2,mkdir,mkdirat,unlink,unlinkat,"
                                                "rmdir,close",
                                                VENDIX_EXECUTABLE, "--undo", install.target};
    const int status = testing_support::waitProcess(
        testing_support::startProcess(kStrace, arguments, install.scratch / "output.txt", settings));
    ASSERT_EQ(status, 0) << readFile(install.scratch / "output.txt");
    ASSERT_EQ(readFile(install.target + "/f0.txt"), "old");
    ASSERT_FALSE(stdfs::exists(install.target + "/sub"));

    const std::string target = stdfs::canonical(install.target).string();
    std::map<std::string, std::size_t> written, flushed, changedDir, dirFlushed;
    std::map<std::string, std::string> fdPaths, named;  // named: a temporary name → the file linked there
    int putBack = 0, levelsDropped = 0;
    const auto onItsFileSystem = [&](const std::vector<std::string>& fds, const std::string& path) {
        if (otherFileSystem.empty() || fds.empty()) return true;
        return path.starts_with(otherFileSystem) == fds[0].starts_with(otherFileSystem);
    };
    for (const Call& call : readTrace(trace)) {
        const auto fds = decorations(call.text, fdPaths);
        const auto strings = quoted(call.text);
        if (notedWrite(call, fds, written)) continue;
        if (call.name == "syncfs") {
            for (const auto& [file, when] : written)
                if (when < call.entered && onItsFileSystem(fds, file)) flushed[file] = call.entered;
            for (const auto& [dir, when] : changedDir)
                if (when < call.entered && onItsFileSystem(fds, dir)) dirFlushed[dir] = call.entered;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            if (!fds.empty() && written.contains(fds[0]) && written[fds[0]] < call.entered) flushed[fds[0]] = call.entered;
            if (!fds.empty() && call.name == "fsync") dirFlushed[fds[0]] = call.entered;
        } else if (call.name == "unlink" && succeeded(call) && !strings.empty() &&
                   std::regex_match(strings[0], std::regex(".*/levels/[0-9]{8}"))) {
            ++levelsDropped;
            for (const auto& [dir, when] : changedDir)
                EXPECT_TRUE(dirFlushed.contains(dir) && dirFlushed[dir] > when)
                    << "the level was dropped before " << dir << " was flushed";
        } else if (!succeeded(call) || fds.empty()) {
            continue;
        } else if (call.name == "linkat" || call.name == "renameat" || call.name == "renameat2") {
            const std::string dir = fds.back(), name = strings.empty() ? "" : strings.back();
            if (!dir.starts_with(target)) continue;
            // A copy made now (an unnamed file, linked in under its own name
            // or a temporary one) must be on the disk first; a kept file
            // moved back holds bytes that were there before.
            std::string file;
            if (call.name == "linkat" && !strings.empty() && strings[0].empty()) file = fds[0];
            else if (call.name != "linkat" && strings.size() >= 2) file = named[fds[0] + "/" + strings[0]];
            if (name.starts_with(".vendix-")) {
                named[dir + "/" + name] = file;
                continue;
            }
            changedDir[dir] = call.ended;
            ++putBack;
            if (!file.empty()) {
                EXPECT_TRUE(flushed.contains(file) && written.contains(file) && flushed[file] > written[file])
                    << dir << "/" << name << " put back at line " << call.ended << " before its data was flushed";
            }
        } else if (call.name == "unlinkat" && fds[0].starts_with(target)) {
            changedDir[fds[0]] = call.ended;
        }
    }
    EXPECT_GT(putBack, 0) << "the trace showed nothing put back: the test proves nothing";
    EXPECT_EQ(levelsDropped, 1);
}

TEST(CopyEngine, TheUndoPutsNothingBackBeforeItsDataAndDropsItsLevelOnlyOnceAllIsOnTheDisk)
{
    REQUIRE_STRACE();
    TempDir state;
    {
        SCOPED_TRACE("the way back kept on the target's file system");
        expectUndoFlushOrder(state.str(), "");
    }
    fault_support::SmallDisk elsewhere(8 << 20);
    if (!elsewhere.mounted()) GTEST_SKIP() << "no tmpfs for the way back here: " << elsewhere.whyNot();
    SCOPED_TRACE("the way back kept on another file system");
    expectUndoFlushOrder(elsewhere.str(), stdfs::canonical(elsewhere.str()).string());
}

// A FIFO and a link that an install replaced, kept where no move can give
// them back (the way back on another file system), are made again by the undo.
TEST(CopyEngine, AnUndoMakesAFifoAndALinkKeptOnAnotherFileSystemAgain)
{
    fault_support::SmallDisk elsewhere(8 << 20);
    REQUIRE_SMALL_DISK(elsewhere);
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=Special\n+fifo\n+link\n");
    writeFile(scratch / "profiles/p/fifo", "a file now");
    writeFile(scratch / "profiles/p/link", "a file now");
    stdfs::create_directories(scratch / "target");
    ASSERT_EQ(::mkfifo((scratch / "target/fifo").c_str(), 0640), 0);
    stdfs::create_symlink("nowhere.txt", scratch / "target/link");
    const std::vector<std::string> settings = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + elsewhere.str()};
    const std::string output = scratch / "output.txt";
    const auto run = [&](const std::vector<std::string>& arguments) {
        return testing_support::waitProcess(testing_support::startProcess(VENDIX_EXECUTABLE, arguments, output, settings));
    };
    ASSERT_EQ(run({scratch / "profiles", scratch / "target", "/packg=p"}), EXIT_INSTALLED) << readFile(output);
    ASSERT_EQ(readFile(scratch / "target/fifo"), "a file now");
    ASSERT_EQ(run({"--undo", scratch / "target"}), 0) << readFile(output);
    struct stat st {};
    ASSERT_EQ(::lstat((scratch / "target/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(stdfs::read_symlink(scratch / "target/link"), "nowhere.txt");
}

TEST(CopyEngine, TheAddPassNeverReplacesAFileThatAppearsWhileItsCopyIsInFlight)
{
    REQUIRE_STRACE();
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=Add\n*late.txt\n*other.txt\n");
    writeFile(scratch / "profiles/p/late.txt", "from the profile");
    writeFile(scratch / "profiles/p/other.txt", "other");
    stdfs::create_directories(scratch / "target");
    // The first linkat, the commit of late.txt, waits a second at its entry, after
    // its copy was prepared and flushed; meanwhile the test puts a file there.
    const pid_t strace = testing_support::startProcess(kStrace,
                                                       {"-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat", "-e",
                                                        "inject=linkat:delay_enter=1000000:when=1", VENDIX_EXECUTABLE,
                                                        scratch / "profiles", scratch / "target", "/packg=p"},
                                                       scratch / "output.txt");
    ASSERT_GT(strace, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t vendix = 0;
    while (std::chrono::steady_clock::now() < deadline && !(vendix && heldIn(vendix, SYS_linkat))) {
        vendix = childOf(strace);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(vendix && heldIn(vendix, SYS_linkat))
        << "the install never reached its first commit: " << readFile(scratch / "output.txt");
    const int fd = ::open((scratch / "target/late.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << "late.txt was there before the commit was held: the test came too late";
    ASSERT_EQ(::write(fd, "the user's", 10), 10);
    ::close(fd);

    EXPECT_EQ(testing_support::waitProcess(strace), EXIT_INSTALLED) << readFile(scratch / "output.txt");
    EXPECT_EQ(readFile(scratch / "target/late.txt"), "the user's");
    EXPECT_EQ(readFile(scratch / "target/other.txt"), "other");
    EXPECT_EQ(fault_support::entries(scratch / "target"), (std::vector<std::string>{"late.txt", "other.txt"}));
}

TEST(CopyEngine, TenThousandFilesNeedNoMoreThanSixtyFourOpenFiles)
{
    TempDir scratch;
    constexpr int kFiles = 10000;
    std::string config = "=Many\n";
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        writeFile(scratch / ("profiles/p/" + name), std::to_string(i));
        config += (i % 2 ? "+d" : "*d") + std::to_string(i / 1000) + "\\f" + std::to_string(i) + "\n";
    }
    writeFile(scratch / "profiles/p/config", config);
    stdfs::create_directories(scratch / "target/d0");
    writeFile(scratch / "target/d0/f1", "old");
    const std::string command = "ulimit -n 64 && exec \"$0\" \"$@\"";
    const int status = testing_support::waitProcess(testing_support::startProcess(
        "/bin/sh", {"-c", command, VENDIX_EXECUTABLE, scratch / "profiles", scratch / "target", "/packg=p"},
        scratch / "output.txt"));
    ASSERT_EQ(status, EXIT_INSTALLED) << readFile(scratch / "output.txt");
    for (int i : {0, 1, 999, 1000, 5001, kFiles - 1})
        EXPECT_EQ(readFile(scratch / ("target/d" + std::to_string(i / 1000) + "/f" + std::to_string(i))),
                  std::to_string(i));
}

// A user who may write a file but not its directory (which root never is,
// so the user is "nobody" by setpriv): the file and the record are
// overwritten in place, as the system's copy would, and a new file fails.
TEST(CopyEngine, AWritableFileInADirectoryThatRefusesNewEntriesIsWrittenInPlace)
{
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user; fs_test covers the user's own case";
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=InPlace\n+kept.txt\n");
    writeFile(scratch / "profiles/p/kept.txt", "new content");
    writeFile(scratch / "target/kept.txt", "old");
    writeFile(scratch / "target/record.ini", "old record");
    constexpr uid_t kNobody = 65534;
    for (const char* file : {"target/kept.txt", "target/record.ini"})
        ASSERT_EQ(::chown((scratch / file).c_str(), kNobody, kNobody), 0);
    // Readable and searchable by all, writable by root alone.
    for (const std::string& dir : {scratch.str(), scratch / "profiles", scratch / "profiles/p", scratch / "target"})
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat((scratch / "target/kept.txt").c_str(), &before), 0);

    const std::string output = scratch / "profiles/output.txt";
    writeFile(output, "");
    ASSERT_EQ(::chown(output.c_str(), kNobody, kNobody), 0);
    const pid_t pid = testing_support::startProcess(
        kSetpriv,
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", VENDIX_EXECUTABLE, scratch / "profiles",
         scratch / "target", scratch / "target/record.ini", "/packg=p"},
        output);
    ASSERT_EQ(testing_support::waitProcess(pid), EXIT_INSTALLED) << readFile(output);
    EXPECT_EQ(readFile(scratch / "target/kept.txt"), "new content");
    EXPECT_EQ(readFile(scratch / "target/record.ini"), "[PACKAGE]\r\nNAME=InPlace\r\nDIR=" + scratch / "profiles\\p\r\n");
    struct stat after {};
    ASSERT_EQ(::stat((scratch / "target/kept.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fault_support::entries(scratch / "target"), (std::vector<std::string>{"kept.txt", "record.ini"}));
}

// What a replaced file keeps and a new one gets: the owner (where the
// process may set it), never a set-ID bit, the source's bits less the umask.
TEST(CopyEngine, AReplacedFileKeepsItsOwnerAndTakesTheSourcesBitsLessTheUmask)
{
    TempDir scratch;
    const struct {
        const char* name;
        mode_t source;
        bool old;
    } files[] = {
        {"setuid", 06755, true},
        {"sticky", 01777, true},
        {"private", 0600, false},
        {"open", 0777, false},
    };
    std::string config = "=Modes\n";
    for (const auto& f : files) {
        writeFile(scratch / ("profiles/p/" + std::string(f.name)), "new");
        ASSERT_EQ(::chmod((scratch / ("profiles/p/" + std::string(f.name))).c_str(), f.source), 0);
        config += "+" + std::string(f.name) + "\n";
        if (!f.old) continue;
        writeFile(scratch / ("target/" + std::string(f.name)), "old");
        // The application's file, and a second name for it that keeps the old content.
        ASSERT_EQ(::link((scratch / ("target/" + std::string(f.name))).c_str(),
                         (scratch / ("target/" + std::string(f.name) + ".link")).c_str()),
                  0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((scratch / ("target/" + std::string(f.name))).c_str(), 65534, 65534), 0);
        }
    }
    writeFile(scratch / "profiles/p/config", config);

    const mode_t before = ::umask(027);
    const pid_t pid = testing_support::startProcess(
        VENDIX_EXECUTABLE, {scratch / "profiles", scratch / "target", "/packg=p"}, scratch / "output.txt");
    ::umask(before);
    ASSERT_EQ(testing_support::waitProcess(pid), EXIT_INSTALLED) << readFile(scratch / "output.txt");

    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = scratch / ("target/" + std::string(f.name));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(readFile(path), "new");
        EXPECT_EQ(st.st_mode & 07777, f.source & 0777 & ~027u);
        if (f.old) {
            EXPECT_EQ(readFile(path + ".link"), "old");
            if (::geteuid() == 0) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
        } else {
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the owner is kept only where the process may set it: as root";
}

// A directory's default ACL would choose a new file's bits in place of the
// umask; the profile's file still gets the source's bits less the umask.
TEST(CopyEngine, ADefaultAclOfTheTargetDoesNotChooseTheBits)
{
    TempDir scratch;
    writeFile(scratch / "profiles/p/config", "=Acl\n+f.txt\n+sub\\g.txt\n");
    writeFile(scratch / "profiles/p/f.txt", "f");
    writeFile(scratch / "profiles/p/sub/g.txt", "g");
    const stdfs::path profile = scratch / "profiles/p", target = scratch / "target";
    for (const char* name : {"f.txt", "sub/g.txt"}) ASSERT_EQ(::chmod((profile / name).c_str(), 0664), 0);
    stdfs::create_directories(scratch / "target");
    // The kernel's form of "default: user::rwx, group::---, other::rwx".
    const struct {
        std::uint32_t version = 2;
        struct {
            std::uint16_t tag, perm;
            std::uint32_t id;
        } entries[3] = {{0x01, 7, ~0u}, {0x04, 0, ~0u}, {0x20, 7, ~0u}};
    } acl;
    if (::setxattr((scratch / "target").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);

    const mode_t before = ::umask(002);
    const pid_t pid = testing_support::startProcess(
        VENDIX_EXECUTABLE, {scratch / "profiles", scratch / "target", "/packg=p"}, scratch / "output.txt");
    ::umask(before);
    ASSERT_EQ(testing_support::waitProcess(pid), EXIT_INSTALLED) << readFile(scratch / "output.txt");
    for (const char* name : {"f.txt", "sub/g.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((target / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
    }
}

// Whether each extent of the file at `path` is shared with another file.
bool allShared(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr std::uint32_t kExtents = 32;
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    const bool asked = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    if (!asked || map->fm_mapped_extents == 0) return false;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)) return false;
    return true;
}

// A file system of its own (Btrfs or XFS), mounted at `disk` while it lives;
// empty `disk` where it cannot be made here (not root, no mkfs, no loop device).
struct LoopImage {
    TempDir scratch;
    std::string disk, why;
    explicit LoopImage(const std::string& type = "btrfs")
    {
        const std::string mkfs = "/usr/sbin/mkfs." + type;
        if (::geteuid() != 0 || ::access(mkfs.c_str(), X_OK) != 0) {
            why = "needs root and " + mkfs + " (Debian: " + (type == "xfs" ? "xfsprogs" : "btrfs-progs") +
                  ") for an image of " + type;
            return;
        }
        const std::string image = scratch / "disk.img", at = scratch / "disk";
        stdfs::create_directories(at);
        // XFS wants 300 MiB at least.
        const std::string make = "truncate -s 320M " + image + " && " + mkfs + " -q " + image +
                                 " >/dev/null 2>&1 && mount -o loop " + image + " " + at + " 2>/dev/null";
        if (std::system(make.c_str()) != 0) why = "no loop device to mount an image of " + type + " on";
        else disk = at;
    }
    ~LoopImage()
    {
        if (!disk.empty()) ::umount2(disk.c_str(), MNT_DETACH);
    }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
};

TEST(CopyEngine, WhereTheFileSystemSharesBlocksACopySharesTheSourcesAndStaysItsOwn)
{
    const LoopImage btrfs;
    if (btrfs.disk.empty()) GTEST_SKIP() << btrfs.why;
    const TempDir scratch;
    const std::string& disk = btrfs.disk;
    // Data, a hole of a MiB, data again.
    const std::string source = disk + "/profiles/p/sparse.bin";
    writeFile(disk + "/profiles/p/config", "=Shared\n+sparse.bin\n");
    std::string block(64 << 10, 'a');
    writeFile(source, block);
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        block.assign(64 << 10, 'b');
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 1 << 20), static_cast<ssize_t>(block.size()));
        ::fsync(fd);
        ::close(fd);
    }
    stdfs::create_directories(disk + "/target");
    const std::string output = scratch / "output.txt";
    ASSERT_EQ(testing_support::waitProcess(testing_support::startProcess(
                  VENDIX_EXECUTABLE, {disk + "/profiles", disk + "/target", "/packg=p"}, output,
                  {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + disk + "/state"})),
              EXIT_INSTALLED)
        << readFile(output);
    const std::string copy = disk + "/target/sparse.bin";
    EXPECT_EQ(readFile(copy), readFile(source));
    EXPECT_TRUE(allShared(copy));
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, st.st_size);  // the hole stays one
    // The source written over in place afterwards: the copy keeps what it was given.
    const std::string before = readFile(copy);
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        block.assign(4096, 'z');
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
        ::close(fd);
    }
    EXPECT_EQ(readFile(copy), before);
}

// A copy that shares every block of its source is what a copy would make,
// found so without reading either; a byte written into either since, on the
// disk or still in memory, makes it a copy to make again.
// Btrfs and XFS keep what is written into a shared block apart differently
// (XFS in a fork of its own until it is written out): both are tried.
void leftAloneUntilWritten(const std::string& type)
{
    const LoopImage image(type);
    if (image.disk.empty()) GTEST_SKIP() << image.why;
    const std::string& disk = image.disk;
    const std::string source = disk + "/profiles/p/big.bin", copy = disk + "/target/big.bin";
    writeFile(disk + "/profiles/p/config", "=Shared\n+big.bin\n");
    std::string bytes(4 << 20, 'a');
    for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>('a' + i / 4096 % 26);
    writeFile(source, bytes);
    ::sync();
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + disk + "/state",
                                          "VENDIX_LOG=" + disk + "/log.txt"};
    const std::string output = disk + "/output.txt";
    const auto install = [&] {
        EXPECT_EQ(testing_support::waitProcess(testing_support::startProcess(
                      VENDIX_EXECUTABLE, {disk + "/profiles", disk + "/target", "/packg=p"}, output, env)),
                  EXIT_INSTALLED)
            << readFile(output);
        const std::string log = readFile(disk + "/log.txt");
        return log.substr(0, log.find(' '));
    };
    stdfs::create_directories(disk + "/target");
    ASSERT_EQ(install(), "create");
    ASSERT_TRUE(allShared(copy));
    struct stat first {};
    ASSERT_EQ(::stat(copy.c_str(), &first), 0);
    EXPECT_EQ(install(), "same");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, first.st_ino);

    struct Case {
        const char* what;
        bool intoCopy;   // else into the source
        bool flushed;    // else still in memory
        off_t at;
    };
    for (const Case& c : {Case{"the copy, flushed", true, true, 1 << 20}, Case{"the copy, in memory", true, false, 0},
                          Case{"the source, flushed", false, true, 3 << 20},
                          Case{"the source, in memory", false, false, (2 << 20) + 4096}}) {
        SCOPED_TRACE(c.what);
        const std::string& written = c.intoCopy ? copy : source;
        struct stat before {};
        ASSERT_EQ(::stat(written.c_str(), &before), 0);
        const int fd = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "Z", 1, c.at), 1);
        if (c.flushed) ::fsync(fd);
        // Its size and time as they were: only the bytes tell.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        const std::string expected = readFile(source);
        EXPECT_EQ(install(), "replace");
        EXPECT_EQ(readFile(copy), expected);
        EXPECT_EQ(install(), "same");
    }
}

TEST(CopyEngine, ACopyThatSharesItsSourcesBlocksIsLeftAloneUntilEitherIsWritten)
{
    for (const char* type : {"btrfs", "xfs"}) {
        SCOPED_TRACE(type);
        leftAloneUntilWritten(type);
    }
}

// Where every directory is one tree, the store keeps its files in one
// directory, and the undo finds them there.
TEST(CopyEngine, OnBtrfsTheStoreKeepsItsFilesInOneDirectory)
{
    const LoopImage btrfs;
    if (btrfs.disk.empty()) GTEST_SKIP() << btrfs.why;
    const std::string& disk = btrfs.disk;
    writeFile(disk + "/profiles/p/config", "=Kept\n+a.txt\n-b.txt\n");
    writeFile(disk + "/profiles/p/a.txt", "new a");
    writeFile(disk + "/target/a.txt", "old a");
    writeFile(disk + "/target/b.txt", "old b");
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + disk + "/state"};
    const std::string output = disk + "/output.txt";
    ASSERT_EQ(testing_support::waitProcess(testing_support::startProcess(
                  VENDIX_EXECUTABLE, {disk + "/profiles", disk + "/target", "/packg=p"}, output, env)),
              EXIT_INSTALLED)
        << readFile(output);
    EXPECT_EQ(readFile(disk + "/target/a.txt"), "new a");
    std::vector<std::string> kept;
    for (const auto& entry : stdfs::recursive_directory_iterator(disk + "/state"))
        if (entry.path().parent_path().filename() == "kept") kept.push_back(entry.path().filename().string());
    EXPECT_EQ(kept.size(), 2u) << "the two old files, each a file of kept/ itself";
    for (const std::string& name : kept) EXPECT_GT(name.size(), 2u) << name;
    ASSERT_EQ(testing_support::waitProcess(
                  testing_support::startProcess(VENDIX_EXECUTABLE, {"--undo", disk + "/target"}, output, env)),
              0)
        << readFile(output);
    EXPECT_EQ(readFile(disk + "/target/a.txt"), "old a");
    EXPECT_EQ(readFile(disk + "/target/b.txt"), "old b");
}

} // namespace

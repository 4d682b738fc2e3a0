// The file operations that an install is made of, on the real file system.

#include "platform/fs.h"
#include "platform/keep.h"

#include "../support/odd_files.h"
#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using testing_support::entriesOf;
using testing_support::hasHoles;
using testing_support::makeSocket;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::WatchedFifo;
using testing_support::writeFile;
using testing_support::writeSparse;
using platform::CopyFailure;
namespace stdfs = std::filesystem;

TEST(CopyFile, ReplacesOrAddsWithModeAndTime)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    // A file newly written through a stream gets no execute bits, so 0751 at the destination must
    // have been copied.
    stdfs::permissions(temp / "src/f.txt", stdfs::perms(0751));
    // The first time is of access, the second of modification. The 500 nanoseconds catch a copy
    // that keeps whole seconds alone.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "src/f.txt").c_str(), times, 0), 0);
    writeFile(temp / "dst/f.txt", "old content");

    EXPECT_FALSE(platform::copyFile(temp / "src/f.txt", temp / "dst/f.txt", true));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(EEXIST));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "old content");

    // Backslashes must work as separators; taken as part of a name, the source would not be found.
    ASSERT_TRUE(platform::copyFile(temp.str() + "\\src\\f.txt", temp.str() + "\\dst\\f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((temp / "dst/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);

    ASSERT_TRUE(platform::copyFile(temp / "src/f.txt", temp / "dst/added.txt", true));
    EXPECT_EQ(readFile(temp / "dst/added.txt"), "new");
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"added.txt", "f.txt"}));
}

// Each row is a copy that must fail with one errno value and one kind. Afterwards the destination
// directory is compared with its listing from before the rows, so a partial file or a leftover
// temporary shows up.
TEST(CopyFile, FailuresGiveTheSystemsCodeAndLeaveNothingBehind)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    // A plain open for reading would block here; the watch frees it after ten seconds, and
    // wasOpened() tells of it.
    WatchedFifo fifo(temp / "src/fifo");
    makeSocket(temp / "src/socket");
    stdfs::create_symlink("/dev/zero", temp / "src/zero");  // endless if it were read
    stdfs::create_directories(temp / "dst/adir");
    writeFile(temp / "dst/afile", "keep");
    // Its target does not exist, so a check that follows links would call the name free, yet the
    // entry is there.
    stdfs::create_symlink(temp / "dst/nowhere", temp / "dst/dangling");
    WatchedFifo fifoThere(temp / "dst/fifo");
    const std::vector<std::string> before = entriesOf(temp.path() / "dst");
    // Each code goes with a kind: ENOENT and ENOTDIR both mean NotFound, whether the source or the
    // destination's directory is at fault, EEXIST means DestinationExists, and EISDIR and EINVAL
    // fall to Other.
    const struct {
        const char* what;
        std::string source, destination;
        bool failIfExists;
        int code;
        CopyFailure kind;
    } cases[] = {
        {"missing source", temp / "src/none", temp / "dst/x", false, ENOENT, CopyFailure::NotFound},
        {"source below a file", temp / "src/f.txt/x", temp / "dst/x", true, ENOTDIR, CopyFailure::NotFound},
        {"source is a directory", temp / "src", temp / "dst/x", false, EISDIR, CopyFailure::Other},
        {"source is a FIFO", temp / "src/fifo", temp / "dst/x", true, EINVAL, CopyFailure::Other},
        {"source is a socket", temp / "src/socket", temp / "dst/x", false, EINVAL, CopyFailure::Other},
        {"source links to a device", temp / "src/zero", temp / "dst/x", true, EINVAL, CopyFailure::Other},
        {"destination is a directory", temp / "src/f.txt", temp / "dst/adir", false, EISDIR, CopyFailure::Other},
        {"missing destination directory", temp / "src/f.txt", temp / "dst/none/x", false, ENOENT,
         CopyFailure::NotFound},
        {"destination directory is a file", temp / "src/f.txt", temp / "dst/afile/x", true, ENOTDIR,
         CopyFailure::NotFound},
        // Adding where any entry is: known to fail before the source is looked at.
        {"adding over a file", temp / "src/f.txt", temp / "dst/afile", true, EEXIST, CopyFailure::DestinationExists},
        {"adding over a directory", temp / "src/f.txt", temp / "dst/adir", true, EEXIST,
         CopyFailure::DestinationExists},
        {"adding over a dangling link", temp / "src/f.txt", temp / "dst/dangling", true, EEXIST,
         CopyFailure::DestinationExists},
        {"adding over a FIFO", temp / "src/f.txt", temp / "dst/fifo", true, EEXIST, CopyFailure::DestinationExists},
        {"adding a missing source over a file", temp / "src/none", temp / "dst/afile", true, EEXIST,
         CopyFailure::DestinationExists},
        {"adding a FIFO over a file", temp / "src/fifo", temp / "dst/afile", true, EEXIST,
         CopyFailure::DestinationExists},
    };
    for (const auto& c : cases) {
        // Cleared so that a code left by the row before cannot pass for this one.
        platform::setLastError(0);
        EXPECT_FALSE(platform::copyFile(c.source, c.destination, c.failIfExists)) << c.what;
        EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(c.code)) << c.what;
        EXPECT_EQ(platform::copyFailureOf(platform::lastError()), c.kind) << c.what;
    }
    EXPECT_FALSE(fifo.wasOpened());
    EXPECT_FALSE(fifoThere.wasOpened());
    EXPECT_EQ(entriesOf(temp.path() / "dst"), before);
    // A copy onto a directory must not put the file inside it, which the listing above would not
    // show.
    EXPECT_TRUE(stdfs::is_empty(temp / "dst/adir"));
    EXPECT_EQ(readFile(temp / "dst/afile"), "keep");
    EXPECT_TRUE(stdfs::is_fifo(temp / "dst/fifo"));
}

// What no copy can be made to fail with here: root is never denied.
TEST(CopyFailureOf, DeniedAccessAndFullDisks)
{
    // The codes are handed straight to copyFailureOf. EACCES and EPERM count as one kind; a full
    // disk, a spent quota and even 0 are Other.
    const struct {
        int code;
        CopyFailure kind;
    } cases[] = {
        {EACCES, CopyFailure::AccessDenied}, {EPERM, CopyFailure::AccessDenied}, {ENOSPC, CopyFailure::Other},
        {EDQUOT, CopyFailure::Other},        {EIO, CopyFailure::Other},          {EROFS, CopyFailure::Other},
        {0, CopyFailure::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::copyFailureOf(static_cast<std::uint32_t>(c.code)), c.kind) << "code " << c.code;
}

// All of a file through the reader; zero runs written out.
std::string readThrough(const std::string& path, std::size_t capacity)
{
    platform::FileReader reader;
    EXPECT_TRUE(reader.open(path)) << path;
    std::string content;
    std::vector<char> buffer(capacity);
    platform::FileReader::Piece piece;
    // Pieces are joined in order until next() returns false. Zero runs become real bytes in
    // memory, so this suits small files and not the sparse ones of gigabytes below.
    while (reader.next(buffer.data(), buffer.size(), piece)) {
        EXPECT_LE(piece.size, capacity);
        // A piece is either bytes or a run of zeros; with both at once their order would be
        // unknown.
        EXPECT_TRUE(piece.size == 0 || piece.zeros == 0);
        content.append(buffer.data(), piece.size);
        content.append(piece.zeros, '\0');
    }
    return content;
}

TEST(FileReader, ReadsARegularFileInPieces)
{
    TempDir temp;
    std::string bytes;
    // 31 is odd, so the pattern repeats after 256 bytes and not sooner. 1000 is no multiple of
    // 256, so a lost or doubled piece of 1000 bytes would show, and 3005 bytes do not fill such
    // pieces evenly.
    for (int i = 0; i < 3005; ++i) bytes += static_cast<char>(i * 31);
    writeFile(temp / "f", bytes);
    writeFile(temp / "empty", "");
    stdfs::create_symlink(temp / "f", temp / "link");
    EXPECT_EQ(readThrough(temp / "f", 1000), bytes);
    EXPECT_EQ(readThrough(temp.str() + "\\link", 1 << 16), bytes);
    EXPECT_EQ(readThrough(temp / "empty", 1000), "");
    EXPECT_FALSE(readThrough("/proc/self/status", 100).empty());  // no size, and yet content
}

TEST(FileReader, OpensNothingButARegularFile)
{
    TempDir temp;
    WatchedFifo fifo(temp / "fifo");
    makeSocket(temp / "socket");
    stdfs::create_symlink("/dev/zero", temp / "zero");
    const struct {
        const char* what;
        std::string path;
        int code;
    } cases[] = {
        {"FIFO", temp / "fifo", EINVAL},         {"socket", temp / "socket", EINVAL},
        {"link to a device", temp / "zero", EINVAL}, {"device", "/dev/null", EINVAL},
        {"directory", temp.str(), EISDIR},       {"missing", temp / "none", ENOENT},
    };
    for (const auto& c : cases) {
        platform::FileReader reader;
        EXPECT_FALSE(reader.open(c.path)) << c.what;
        EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(c.code)) << c.what;
        char buffer[16];
        platform::FileReader::Piece piece;
        // After a refused open next() must return false at once, so a loop over the pieces runs
        // zero times.
        EXPECT_FALSE(reader.next(buffer, sizeof buffer, piece)) << c.what;
    }
    EXPECT_FALSE(fifo.wasOpened());
}

TEST(FileReader, HolesComeAsZerosWithTheirPlaceKept)
{
    TempDir temp;
    const std::string path = temp / "sparse";
    // 4 GiB with 14 bytes of data. The last of them end at 3 GiB + 9, which leaves a hole at the
    // end that the reader must report as well. "late" starts 5 bytes past a round offset, so zeros
    // just before it may arrive as read bytes, and the loop below passes over them.
    const std::uint64_t size = std::uint64_t{4} << 30;
    const std::vector<std::pair<std::uint64_t, std::string>> data = {
        {0, "head"}, {std::uint64_t{1} << 30, "middle"}, {(std::uint64_t{3} << 30) + 5, "late"}};
    writeSparse(path, data, size);
    if (!hasHoles(path)) GTEST_SKIP() << "this file system keeps no holes";

    platform::FileReader reader;
    ASSERT_TRUE(reader.open(path));
    std::vector<char> buffer(1 << 16);
    platform::FileReader::Piece piece;
    // `offset` moves over bytes and zero runs alike, `read` counts bytes alone; their difference
    // is what came as zero runs.
    std::uint64_t offset = 0, read = 0;
    std::string found;  // the bytes that are no zero, with where they stood
    while (reader.next(buffer.data(), buffer.size(), piece)) {
        for (std::size_t i = 0; i < piece.size; ++i)
            if (buffer[i] != '\0') found += std::to_string(offset + i) + ":" + buffer[i] + " ";
        offset += piece.size + piece.zeros;
        read += piece.size;
    }
    EXPECT_EQ(offset, size);
    EXPECT_LT(read, std::uint64_t{64} << 20);  // the holes were not read
    std::string expected;
    for (const auto& [at, bytes] : data)
        for (std::size_t i = 0; i < bytes.size(); ++i) expected += std::to_string(at + i) + ":" + bytes[i] + " ";
    EXPECT_EQ(found, expected);
}

TEST(CopyFile, HolesInASparseSourceStayHoles)
{
    TempDir temp;
    const std::uint64_t size = std::uint64_t{2} << 30;
    // "tail" ends exactly at the file's last byte, so this copy ends in data and not in a hole.
    const std::vector<std::pair<std::uint64_t, std::string>> data = {
        {0, "head"}, {std::uint64_t{1} << 30, "middle"}, {size - 4, "tail"}};
    writeSparse(temp / "sparse", data, size);
    if (!hasHoles(temp / "sparse")) GTEST_SKIP() << "this file system keeps no holes";

    ASSERT_TRUE(platform::copyFile(temp / "sparse", temp / "copy", false));
    struct stat st {};
    ASSERT_EQ(::stat((temp / "copy").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{1} << 20) << "the holes were filled";
    const int fd = ::open((temp / "copy").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : data) {
        std::string read(bytes.size() + 2, '?');
        // One byte before and one after the data are read too, to see that the holes beside it are
        // zero. "middle" is read as 8 bytes from 1 GiB - 1 and must be a zero, the word and a
        // zero; "head" has nothing before it, and "tail" nothing after it, where the read comes
        // back one byte short.
        const std::uint64_t from = at == 0 ? 0 : at - 1;
        const ssize_t n = ::pread(fd, read.data(), read.size(), static_cast<off_t>(from));
        read.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        std::string expected = (at == 0 ? "" : std::string(1, '\0')) + bytes;
        if (at + bytes.size() < size) expected += '\0';
        EXPECT_EQ(read.substr(0, expected.size()), expected) << "at " << at;
    }
    ::close(fd);
}

// A directory that refuses new entries, undone when the test ends: immutable
// as root (permissions do not stop root), without write permission otherwise.
class RefusingDirectory {
public:
    explicit RefusingDirectory(std::string path) : path_(std::move(path))
    {
        // Root passes permission checks, so it needs the immutable attribute, which some file
        // systems do not have. Then refusing() stays false, and whyNot() gives the test its reason
        // to skip.
        if (::geteuid() == 0) {
            const std::string command = "chattr +i '" + path_ + "' 2>/dev/null";
            immutable_ = std::system(command.c_str()) == 0;
            if (!immutable_) whyNot_ = "chattr +i does not work on this file system";
        } else {
            stdfs::permissions(path_, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                               stdfs::perm_options::remove);
            refusing_ = true;
        }
        refusing_ = refusing_ || immutable_;
    }
    // Must run before the TempDir goes, as entries of a refusing directory cannot be deleted. A
    // test therefore declares this object after its TempDir, since locals are destroyed in reverse
    // order.
    ~RefusingDirectory()
    {
        if (immutable_) (void)std::system(("chattr -i '" + path_ + "'").c_str());
        else stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add);
    }
    bool refusing() const { return refusing_; }
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string path_;
    bool immutable_ = false;
    bool refusing_ = false;
    std::string whyNot_;
};

TEST(CopyFile, WhereTheDirectoryRefusesNewEntriesAWritableFileIsWrittenInPlace)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new content");
    writeFile(temp / "dst/f.txt", "old");
    writeFile(temp / "dst/record.ini", "old record");
    struct stat before {};
    ASSERT_EQ(::stat((temp / "dst/f.txt").c_str(), &before), 0);
    RefusingDirectory refusing(temp / "dst");
    if (!refusing.refusing()) GTEST_SKIP() << refusing.whyNot();

    EXPECT_TRUE(platform::copyFile(temp / "src/f.txt", temp / "dst/f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new content");
    struct stat after {};
    ASSERT_EQ(::stat((temp / "dst/f.txt").c_str(), &after), 0);
    // The same inode means the bytes went into the existing file; a temporary renamed over it
    // would have brought its own.
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_TRUE(platform::replaceFile(temp / "dst/record.ini", "new record"));
    EXPECT_EQ(readFile(temp / "dst/record.ini"), "new record");

    // What has no file to write into still fails, as the directory's refusal.
    for (const bool failIfExists : {false, true}) {
        EXPECT_FALSE(platform::copyFile(temp / "src/f.txt", temp / "dst/new.txt", failIfExists));
        // EPERM and EACCES both map to AccessDenied, so the check holds for the immutable
        // attribute and for missing write permission alike.
        EXPECT_EQ(platform::copyFailureOf(platform::lastError()), CopyFailure::AccessDenied);
    }
    EXPECT_FALSE(platform::replaceFile(temp / "dst/new.ini", "x"));
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt", "record.ini"}));
}

// A large file is compared in stretches on several threads: a difference in
// any of them, the first byte or the last, makes the copy.
TEST(CopyFile, ALargeFileIsLeftAloneOnlyWhereEveryByteIsTheSame)
{
    // 96 MiB, so the middle case changes the byte at 50331649, one past the half, and the last
    // case the byte at 100663295.
    constexpr off_t kSize = off_t{96} << 20;
    const struct {
        const char* what;
        off_t at;  // where the destination differs; -1: nowhere
    } cases[] = {{"the same", -1}, {"the first byte", 0}, {"the middle", kSize / 2 + 1}, {"the last byte", kSize - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        stdfs::create_directories(temp.path() / "src");
        stdfs::create_directories(temp.path() / "dst");
        const std::string src = temp / "src/big.bin", dst = temp / "dst/big.bin";
        // Both files hold x at the same three places; the destination alone gets y at the case's
        // place.
        for (const std::string& path : {src, dst}) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            // Mostly a hole, with bytes at each place a case looks at.
            for (const off_t at : {off_t{0}, kSize / 2 + 1, kSize - 1})
                ASSERT_EQ(::pwrite(fd, path == dst && at == c.at ? "y" : "x", 1, at), 1);
            ::close(fd);
        }
        struct stat st {};
        ASSERT_EQ(::stat(src.c_str(), &st), 0);
        // With size, mode and times made equal, nothing but the bytes can tell the files apart, so
        // a copy that went by the times would fail three of the cases.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, dst.c_str(), times, 0), 0);
        struct stat before {}, after {};
        ASSERT_EQ(::stat(dst.c_str(), &before), 0);
        ASSERT_TRUE(platform::copyFile(src, dst, false));
        ASSERT_EQ(::stat(dst.c_str(), &after), 0);
        // The inode may stay just where `at` is -1: an equal destination is left alone, a
        // differing one replaced.
        EXPECT_EQ(after.st_ino == before.st_ino, c.at < 0);
        EXPECT_EQ(::system(("cmp -s " + src + " " + dst).c_str()), 0);
    }
}

TEST(CopyFile, OnlyTheDestinationsOwnLeftoverTemporariesGoAndOnlyUnlocked)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    writeFile(temp / "dst/f.txt", "old");
    writeFile(temp / "dst/record.ini", "old");
    // Two numbered temporaries of f.txt, one each of record.ini and g.txt, one name without a
    // number and one without the leading dot. A copy to f.txt may touch the first two at most.
    for (const char* name : {".vendix-f.txt.0.tmp", ".vendix-f.txt.1.tmp", ".vendix-record.ini.0.tmp",
                             ".vendix-g.txt.0.tmp", ".vendix-notes.tmp", "vendix-f.txt.2.tmp"})
        writeFile(temp / ("dst/" + std::string(name)), "whatever");
    // Another vendix, still writing its temporary of f.txt: it holds the lock.
    const int busy = ::open((temp / "dst/.vendix-f.txt.0.tmp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    // A flock belongs to the open file, not to the process, so another open of the same file
    // inside copyFile meets this lock as if another process held it.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(platform::copyFile(temp / "src/f.txt", temp / "dst/f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    // Just .vendix-f.txt.1.tmp has gone: number 0 is locked, and the rest do not belong to f.txt.
    EXPECT_EQ(entriesOf(temp.path() / "dst"),
              (std::vector<std::string>{".vendix-f.txt.0.tmp", ".vendix-g.txt.0.tmp", ".vendix-notes.tmp",
                                        ".vendix-record.ini.0.tmp", "f.txt", "record.ini", "vendix-f.txt.2.tmp"}));
    ::close(busy);
    writeFile(temp / "src/f.txt", "newer");  // else the copy leaves f.txt alone
    ASSERT_TRUE(platform::copyFile(temp / "src/f.txt", temp / "dst/f.txt", false));
    EXPECT_TRUE(platform::replaceFile(temp / "dst/record.ini", "record"));
    // Closing the descriptor let go of the lock, so the second copy removes number 0, and
    // replaceFile removes the temporary of record.ini.
    EXPECT_EQ(entriesOf(temp.path() / "dst"),
              (std::vector<std::string>{".vendix-g.txt.0.tmp", ".vendix-notes.tmp", "f.txt", "record.ini",
                                        "vendix-f.txt.2.tmp"}));
}

TEST(FileSystem, DirectoriesAndDeletion)
{
    TempDir temp;
    EXPECT_TRUE(platform::createDirectory(temp.str() + "\\one"));
    EXPECT_FALSE(platform::createDirectory(temp.str() + "\\two\\three"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ENOENT));
    writeFile(temp / "one/f", "x");
    // Refused because it is a directory; the file in it must survive for the next line.
    EXPECT_FALSE(platform::deleteFile(temp / "one"));
    EXPECT_TRUE(platform::deleteFile(temp / "one/f"));
    EXPECT_FALSE(stdfs::exists(temp / "one/f"));

    std::string text;
    EXPECT_TRUE(platform::errorText(ENOENT, text));
    EXPECT_EQ(text, "No such file or directory");
}

}  // namespace

namespace {

// Whether /proc/locks shows a flock waiting for the file with inode `ino`.
bool someoneWaitsOn(ino_t ino)
{
    std::ifstream locks("/proc/locks");
    // A waiter has a line such as "1: -> FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF", where the
    // holder's has no arrow. The inode ends the device field, and the colon before it and the
    // space after it keep 5678 from matching 15678 or 56789.
    const std::string tail = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

ino_t inodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Polls until `done` holds, for at most ten seconds.
template <typename Done>
bool waitFor(Done done)
{
    // 1000 rounds of 10 milliseconds. `done` is asked once more after the loop, so it should be a
    // state that lasts and not a passing one.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace

// A history forgotten while an install waits for its lock: the waiter must
// not take a lock on the removed file while another holds the one made anew.
TEST(FileLock, AWaiterWhoseFileWasRemovedWaitsForTheFileInItsPlace)
{
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiter in";
    TempDir temp;
    const std::string path = (temp.path() / "lock").string();
    auto first = std::make_unique<platform::FileLock>();
    ASSERT_TRUE(first->lock(path));
    // Read while the path still leads to this file; after the unlink it no longer does.
    const ino_t removed = inodeOf(path);
    std::atomic<bool> locked{false};
    std::thread waiter([&] {
        platform::FileLock second;
        locked = second.lock(path);
    });
    // The waiter must have opened the old file and be blocked on it before the unlink, or it would
    // simply open the new one.
    ASSERT_TRUE(waitFor([&] { return someoneWaitsOn(removed); }));

    ASSERT_EQ(::unlink(path.c_str()), 0);
    auto third = std::make_unique<platform::FileLock>();
    // The path is free, so lock() makes a new file and gets it at once although `first` still
    // holds the old one. The old inode is still open, so the new one has another number.
    ASSERT_TRUE(third->lock(path));
    const ino_t madeAnew = inodeOf(path);
    first.reset();
    // Letting `first` go frees the lock on the removed file for the waiter, which must notice and
    // queue for the new one. Either outcome ends the poll, so a wrong lock fails in the next line
    // without the full ten seconds.
    EXPECT_TRUE(waitFor([&] { return locked || someoneWaitsOn(madeAnew); }));
    EXPECT_FALSE(locked) << "locked the removed file while the file in its place was held";

    // Released before the join, for the waiter blocks until then and the join would never return.
    third.reset();
    waiter.join();
    EXPECT_TRUE(locked);
}

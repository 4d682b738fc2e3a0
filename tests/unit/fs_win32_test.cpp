// The Win32 file operations that an install is made of, on the real file
// system, with the system's own error codes.

#include "platform/fs.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <windows.h>

namespace {

using testing_support::entriesOf;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

// Asks by path, without a handle of its own. If the query fails, the expectation names the path
// and the zeroed structure gives back a time of 0, so a comparison after it fails as well.
FILETIME lastWriteTime(const std::string& path)
{
    // Zeroed so that a failed query does not return uninitialised memory.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) << path;
    return data.ftLastWriteTime;
}

// Takes one source through refusal, replacement, a repeat, a refused replacement and an add. The
// steps build on each other: the read-only state that the second copy gives the destination is
// what the later ones meet.
TEST(FileCopy, ReplacesOrAddsWithTimeAndAttributes)
{
    TempDir temp;
    const std::string src = temp.str() + "\\src\\f.txt";
    writeFile(temp / "src/f.txt", "new");
    writeFile(temp / "dst/f.txt", "old content");
    // SetFileTime needs a handle with FILE_WRITE_ATTRIBUTES and no more; the content is not
    // touched through it.
    const HANDLE file = ::CreateFileA(src.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A fixed time, so a destination stamped with the moment of the copy would not match it. Both
    // halves are compared further down.
    const FILETIME written{0x12345600, 0x01D00000};
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
    ::CloseHandle(file);
    // Set only after the content is written, since a read-only file cannot be opened for writing.
    ASSERT_TRUE(::SetFileAttributesA(src.c_str(), FILE_ATTRIBUTE_READONLY));

    // With the last argument true an existing destination is an error, and its content has to
    // survive the refusal.
    EXPECT_FALSE(platform::copyFile(src, temp.str() + "\\dst\\f.txt", true));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "old content");

    ASSERT_TRUE(platform::copyFile(src, temp.str() + "\\dst\\f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    const FILETIME copied = lastWriteTime(temp.str() + "\\dst\\f.txt");
    EXPECT_EQ(copied.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(copied.dwHighDateTime, written.dwHighDateTime);
    EXPECT_TRUE(::GetFileAttributesA((temp.str() + "\\dst\\f.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

    // Copied again, it is left alone, read-only as it is; a read-only
    // destination that differs is not replaced, and the temporary copy goes.
    EXPECT_TRUE(platform::copyFile(src, temp.str() + "\\dst\\f.txt", false));
    // The attribute comes off just long enough to rewrite the source, then goes back on. The
    // destination still holds "new" and is read-only, so this copy has something to change and is
    // refused.
    ASSERT_TRUE(::SetFileAttributesA(src.c_str(), FILE_ATTRIBUTE_NORMAL));
    writeFile(temp / "src/f.txt", "newer");
    ASSERT_TRUE(::SetFileAttributesA(src.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::copyFile(src, temp.str() + "\\dst\\f.txt", false));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");

    // The same flag that refused f.txt lets a name through that is not there yet.
    ASSERT_TRUE(platform::copyFile(src, temp.str() + "\\dst\\added.txt", true));
    EXPECT_EQ(readFile(temp / "dst/added.txt"), "newer");
    // The full listing also shows that neither the refused copies nor the successful ones left a
    // temporary beside the files.
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"added.txt", "f.txt"}));
    // DeleteFile refuses read-only files, so the attribute is cleared on the source and on both
    // copies before the temporary directory goes.
    for (const char* name : {"\\src\\f.txt", "\\dst\\f.txt", "\\dst\\added.txt"})
        ::SetFileAttributesA((temp.str() + name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The file's identity: a copy put in place anew has another.
std::uint64_t fileIndex(const std::string& path)
{
    // Reading attributes is enough to query the index, and the file's content is not opened for
    // reading or writing.
    const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &information)) << path;
    ::CloseHandle(file);
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined. High 1 and low 2 give 0x100000002. The index tells files apart within one volume,
    // which is enough for comparing the same path before and after.
    return (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
}

// Sets just the low half of the time; the high half is the same for every caller. The values
// 0x1000 and 0x2000 are thus 4096 units of 100 ns apart, about 0.4 ms, so a comparison that rounds
// to whole seconds would take them for equal. Call it after the content is written, because
// writing stamps the file anew.
void setLastWriteTime(const std::string& path, DWORD low)
{
    const HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME written{low, 0x01D00000};
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && ::SetFileTime(file, nullptr, nullptr, &written)) << path;
    ::CloseHandle(file);
}

// Each row prepares a destination that differs from the source in at most one respect. Content
// alone cannot tell a skipped copy from a repeated one, so the file index decides: unchanged means
// left alone, changed means a new file took the place.
TEST(FileCopy, WhatAlreadyHoldsTheCopyIsLeftAlone)
{
    const struct {
        const char* what;
        const char* bytes;  // the destination's, before the copy
        DWORD time;
        DWORD attributes;
        // Whether the destination already counts as a finished copy, so that copyFile succeeds
        // without replacing it.
        bool same;
    } cases[] = {
        {"the same bytes, time and attributes", "profile", 0x1000, FILE_ATTRIBUTE_NORMAL, true},
        {"other bytes of the same size and time", "PROFILE", 0x1000, FILE_ATTRIBUTE_NORMAL, false},
        {"another last-write time", "profile", 0x2000, FILE_ATTRIBUTE_NORMAL, false},
        {"read-only where the source is not", "profile", 0x1000, FILE_ATTRIBUTE_READONLY, false},
        // Only the read-only attribute counts besides bytes and time.
        {"archived or not", "profile", 0x1000, FILE_ATTRIBUTE_ARCHIVE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::string src = temp.str() + "\\src\\f.txt", dst = temp.str() + "\\dst\\f.txt";
        writeFile(temp / "src/f.txt", "profile");
        writeFile(temp / "dst/f.txt", c.bytes);
        // Times follow the writes, which would otherwise set the present time on both files.
        setLastWriteTime(src, 0x1000);
        setLastWriteTime(dst, c.time);
        ASSERT_TRUE(::SetFileAttributesA(src.c_str(), FILE_ATTRIBUTE_NORMAL));
        ASSERT_TRUE(::SetFileAttributesA(dst.c_str(), c.attributes));
        // Taken after all the preparation, so only the copy itself can change it.
        const std::uint64_t before = fileIndex(dst);
        // A read-only destination that differs fails as it always has.
        const bool refused = !c.same && c.attributes == FILE_ATTRIBUTE_READONLY;
        // Refused is true for the fourth row alone: not the same, and read-only. There copyFile
        // fails and the index stays. For "PROFILE" it is false, so the copy succeeds, the content
        // becomes "profile" and the index changes.
        EXPECT_EQ(platform::copyFile(src, dst, false), !refused);
        EXPECT_EQ(readFile(temp / "dst/f.txt"), refused ? c.bytes : "profile");
        EXPECT_EQ(fileIndex(dst) == before, c.same || refused);
        EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt"}));
        ::SetFileAttributesA(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Another install, still writing its temporary: it holds the file as vendix does.
HANDLE holdAsAnInstallWould(const std::string& path)
{
    // The handle has write access, so an opener that does not share writing gets a sharing
    // violation. Sharing deletion alone also keeps out those that ask to read or write.
    return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A temporary is named .vendix-, the destination's file name, a slot number and .tmp. The near
// misses in the list differ in one part of that pattern each, to show that a copy clears nothing
// but leftovers of its own destination.
TEST(FileCopy, OnlyTheDestinationsOwnLeftoverTemporariesGoAndOnlyUnheld)
{
    TempDir temp;
    const std::string dst = temp.str() + "\\dst\\";
    writeFile(temp / "src/f.txt", "new");
    writeFile(temp / "dst/f.txt", "old");
    writeFile(temp / "dst/record.ini", "old");
    for (const char* name : {".vendix-f.txt.0.tmp", ".vendix-f.txt.1.tmp", ".vendix-record.ini.0.tmp",
                             ".vendix-g.txt.0.tmp", ".vendix-notes.tmp", "vendix-f.txt.2.tmp"})
        writeFile(temp / ("dst/" + std::string(name)), "whatever");
    // A killed run's temporary has the source's attributes: read-only goes too.
    ASSERT_TRUE(::SetFileAttributesA((dst + ".vendix-f.txt.1.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    // Slot 0 is held during the first copy and slot 1 is not, so of the two leftovers for f.txt
    // one must stay and the other must go.
    const HANDLE busy = holdAsAnInstallWould(dst + ".vendix-f.txt.0.tmp");
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);

    // The copy succeeds although a temporary of its own name is in use by someone else.
    ASSERT_TRUE(platform::copyFile(temp.str() + "\\src\\f.txt", dst + "f.txt", false));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    // Only .vendix-f.txt.1.tmp is gone, read-only though it was. The leftover of record.ini stays
    // until record.ini itself is written.
    EXPECT_EQ(entriesOf(temp.path() / "dst"),
              (std::vector<std::string>{".vendix-f.txt.0.tmp", ".vendix-g.txt.0.tmp", ".vendix-notes.tmp",
                                        ".vendix-record.ini.0.tmp", "f.txt", "record.ini", "vendix-f.txt.2.tmp"}));
    ::CloseHandle(busy);
    writeFile(temp / "src/f.txt", "newer");  // else the copy leaves f.txt alone
    ASSERT_TRUE(platform::copyFile(temp.str() + "\\src\\f.txt", dst + "f.txt", false));
    // replaceFile clears the leftovers of its destination just as copyFile does.
    EXPECT_TRUE(platform::replaceFile(dst + "record.ini", "record"));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "newer");
    EXPECT_EQ(readFile(temp / "dst/record.ini"), "record");
    // With the handle closed, slot 0 is gone too. What remains belongs to g.txt, has no slot
    // number, or lacks the leading dot.
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{".vendix-g.txt.0.tmp", ".vendix-notes.tmp",
                                                                        "f.txt", "record.ini", "vendix-f.txt.2.tmp"}));
}

// Prepared, a copy's content waits under its temporary name, held so that a
// second install of the same file takes the next slot; each commit puts one
// in place, and nothing is left.
TEST(CopySession, TwoInstallsOfOneFileEachHoldTheirOwnTemporary)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    writeFile(temp / "dst/f.txt", "old");
    // Two sessions over the same pair of directories stand in for two installs running at once.
    platform::CopySession first(temp / "src", temp / "dst"), second(temp / "src", temp / "dst");
    platform::PreparedCopy a = first.prepare("f.txt", "f.txt", false, true);
    platform::PreparedCopy b = second.prepare("f.txt", "f.txt", false, true);
    ASSERT_TRUE(a.ok() && b.ok());
    // The three bytes of "new".
    EXPECT_EQ(a.bytes(), 3u);
    // Preparing leaves f.txt itself in place; both new contents wait beside it, in slots 0 and 1.
    EXPECT_EQ(entriesOf(temp.path() / "dst"),
              (std::vector<std::string>{".vendix-f.txt.0.tmp", ".vendix-f.txt.1.tmp", "f.txt"}));
    // What another install finds there is in use.
    const HANDLE alone = ::CreateFileA((temp / "dst/.vendix-f.txt.0.tmp").c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                       0, nullptr);
    // Share mode 0 asks for sole use, which the session's open handle must prevent.
    EXPECT_EQ(alone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (alone != INVALID_HANDLE_VALUE) ::CloseHandle(alone);

    // flush takes an array of pointers, and here the first session flushes the second one's copy
    // along with its own. Both come before the commits.
    platform::PreparedCopy* const both[] = {&a, &b};
    first.flush(both, 2);
    EXPECT_TRUE(first.commit(a));
    // The second commit finds f.txt already put in place by the first and still has to succeed,
    // and its temporary must not stay behind.
    EXPECT_TRUE(second.commit(b));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt"}));

    // A prepared copy that is dropped takes its temporary with it.
    writeFile(temp / "src/f.txt", "newer");
    { const platform::PreparedCopy dropped = first.prepare("f.txt", "f.txt", false, true); }
    // The scope's end destroyed the copy without a commit, so the newer source content never
    // reached f.txt.
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt"}));
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new");
}

// The add pass moves without replacing: a file that appeared since the
// prepare stays as it is, and the move's own code is the copy's.
TEST(CopySession, AnAddNeverReplacesAFileThatAppearedSinceItsPrepare)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "profile's");
    // In the tests above, writing a file into dst creates the directory. Here it must exist and be
    // empty, so that the prepare finds no f.txt.
    std::filesystem::create_directories(temp / "dst");
    platform::CopySession session(temp / "src", temp / "dst");
    platform::PreparedCopy copy = session.prepare("f.txt", "f.txt", true, false);
    ASSERT_TRUE(copy.ok());
    // Plays the other program that creates the file between prepare and commit.
    writeFile(temp / "dst/f.txt", "user's own");
    platform::PreparedCopy* const one[] = {&copy};
    session.flush(one, 1);
    EXPECT_FALSE(session.commit(copy));
    // The late refusal carries ERROR_ALREADY_EXISTS, whereas copyFile reports ERROR_FILE_EXISTS
    // for a destination that was there from the start. copyFailureOf maps both to
    // DestinationExists, so callers should compare the kind rather than the code.
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(platform::copyFailureOf(platform::lastError()), platform::CopyFailure::DestinationExists);
    // Assigning an empty copy lets go of the failed one and its temporary; the listing below
    // depends on that.
    copy = {};
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "user's own");
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt"}));
}

// Another program holds the file open for writing, without sharing its
// deletion: no new file may take its place, but the system's copy could
// still write it, so vendix writes it in place; the record too.
TEST(FileCopy, AFileHeldOpenWithoutDeleteSharingIsWrittenInPlace)
{
    TempDir temp;
    const std::string dst = temp.str() + "\\dst\\";
    writeFile(temp / "src/f.txt", "new content");
    writeFile(temp / "dst/f.txt", "old");
    // Longer than its replacement on purpose: written in place without cutting the file to length,
    // it would read "recordcord, longer".
    writeFile(temp / "dst/record.ini", "old record, longer");
    setLastWriteTime(temp.str() + "\\src\\f.txt", 0x3000);
    const std::uint64_t before = fileIndex(dst + "f.txt");
    std::vector<HANDLE> held;
    for (const char* name : {"f.txt", "record.ini"}) {
        // Without FILE_SHARE_DELETE the system refuses to rename over or delete the file while
        // this handle is open, but further writers are let in.
        held.push_back(::CreateFileA((dst + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << name;
    }

    EXPECT_TRUE(platform::copyFile(temp.str() + "\\src\\f.txt", dst + "f.txt", false));
    EXPECT_TRUE(platform::replaceFile(dst + "record.ini", "record"));
    for (const HANDLE file : held) ::CloseHandle(file);
    EXPECT_EQ(readFile(temp / "dst/f.txt"), "new content");
    EXPECT_EQ(readFile(temp / "dst/record.ini"), "record");
    // The same index shows that the bytes went into the existing file.
    EXPECT_EQ(fileIndex(dst + "f.txt"), before);
    // Writing in place stamps the present time, so the source's time has to be carried over here
    // as well.
    EXPECT_EQ(lastWriteTime(dst + "f.txt").dwLowDateTime, 0x3000u);
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"f.txt", "record.ini"}));
}

// Each row gives one failing copy, the code it must leave and the kind that copyFailureOf makes of
// it. The flag matters for a directory as destination: adir gives ERROR_ACCESS_DENIED when
// replacing, but ERROR_FILE_EXISTS when adding.
TEST(FileCopy, FailuresGiveTheSystemsCodeAndLeaveNothingBehind)
{
    TempDir temp;
    writeFile(temp / "src/f.txt", "new");
    stdfs::create_directories(temp / "dst/adir");
    writeFile(temp / "dst/afile", "keep");
    const std::string t = temp.str();
    using platform::CopyFailure;
    const struct {
        const char* what;
        std::string source, destination;
        bool failIfExists;
        DWORD code;
        CopyFailure kind;
    } cases[] = {
        {"missing source", t + "\\src\\none", t + "\\dst\\x", false, ERROR_FILE_NOT_FOUND, CopyFailure::NotFound},
        {"source is a directory", t + "\\src", t + "\\dst\\x", false, ERROR_ACCESS_DENIED, CopyFailure::AccessDenied},
        {"destination is a directory", t + "\\src\\f.txt", t + "\\dst\\adir", false, ERROR_ACCESS_DENIED,
         CopyFailure::AccessDenied},
        {"missing destination directory", t + "\\src\\f.txt", t + "\\dst\\none\\x", false, ERROR_PATH_NOT_FOUND,
         CopyFailure::NotFound},
        {"destination directory is a file", t + "\\src\\f.txt", t + "\\dst\\afile\\x", true, ERROR_PATH_NOT_FOUND,
         CopyFailure::NotFound},
        {"adding over a file", t + "\\src\\f.txt", t + "\\dst\\afile", true, ERROR_FILE_EXISTS,
         CopyFailure::DestinationExists},
        {"adding over a directory", t + "\\src\\f.txt", t + "\\dst\\adir", true, ERROR_FILE_EXISTS,
         CopyFailure::DestinationExists},
    };
    for (const auto& c : cases) {
        // Clears what the row before left. Neighbouring rows expect the same code, so a stale one
        // could otherwise pass for a fresh one.
        platform::setLastError(0);
        EXPECT_FALSE(platform::copyFile(c.source, c.destination, c.failIfExists)) << c.what;
        EXPECT_EQ(platform::lastError(), c.code) << c.what;
        EXPECT_EQ(platform::copyFailureOf(platform::lastError()), c.kind) << c.what;
    }
    // No row produces these two codes, so their mapping is checked directly.
    EXPECT_EQ(platform::copyFailureOf(ERROR_ALREADY_EXISTS), CopyFailure::DestinationExists);
    EXPECT_EQ(platform::copyFailureOf(ERROR_DISK_FULL), CopyFailure::Other);
    EXPECT_EQ(entriesOf(temp.path() / "dst"), (std::vector<std::string>{"adir", "afile"}));
    EXPECT_TRUE(stdfs::is_empty(temp / "dst/adir"));
    EXPECT_EQ(readFile(temp / "dst/afile"), "keep");
}

TEST(FileSystem, DirectoriesSearchesDeletionAndErrorTexts)
{
    TempDir temp;
    const std::string t = temp.str();
    EXPECT_TRUE(platform::createDirectory(t + "\\one"));
    EXPECT_FALSE(platform::createDirectory(t + "\\one"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
    // Only the last level of a path is created; with "two" missing, "two\\three" fails.
    EXPECT_FALSE(platform::createDirectory(t + "\\two\\three"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
    writeFile(temp / "one/f", "x");

    platform::DirectorySearch search;
    platform::FindEntry entry;
    std::vector<std::string> found;
    // findFirst fills the entry as findNext does, so the loop body handles both alike. False means
    // the end or a failure, and only the last error tells which: ERROR_NO_MORE_FILES is the normal
    // end.
    for (bool more = search.findFirst(t + "\\*.*", entry); more; more = search.findNext(entry))
        found.push_back(entry.name + (entry.isDirectory ? "/" : ""));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_NO_MORE_FILES));
    // The order of a search depends on the file system. Sorted, "../" comes before "./" because a
    // dot is less than a slash. The search does return both of these entries, so its callers have
    // to expect them.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"../", "./", "one/"}));
    // The same search object is used again, now for a directory that does not exist.
    EXPECT_FALSE(search.findFirst(t + "\\missing\\*.*", entry));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));

    // deleteFile is for files; a directory is refused and stays.
    EXPECT_FALSE(platform::deleteFile(t + "\\one"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(platform::deleteFile(t + "\\one\\f"));
    EXPECT_FALSE(stdfs::exists(temp / "one/f"));

    std::string text;
    ASSERT_TRUE(platform::errorText(ERROR_FILE_NOT_FOUND, text));
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast below and the LocalFree. Taking the expected text from the system keeps
    // the test independent of its display language.
    char* expected = nullptr;
    ASSERT_NE(
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<char*>(&expected), 0, nullptr),
        0u);
    EXPECT_EQ(text, expected);
    ::LocalFree(expected);
    EXPECT_TRUE(text.ends_with("\r\n")); // the system's text comes with its line end
    text = "unchanged";
    // A code without a text returns false and leaves the caller's string as it was.
    EXPECT_FALSE(platform::errorText(0x2000FFFFu, text));
    EXPECT_EQ(text, "unchanged");
}

// All of a file through the reader, in pieces of `capacity`; false when it does not open.
bool readThrough(const std::string& path, std::size_t capacity, std::string& content)
{
    // Cleared before the open, so a failed open leaves no content from an earlier call.
    content.clear();
    platform::FileReader reader;
    if (!reader.open(path)) return false;
    std::vector<char> buffer(capacity);
    platform::FileReader::Piece piece;
    while (reader.next(buffer.data(), buffer.size(), piece)) {
        EXPECT_LE(piece.size, capacity);
        content.append(buffer.data(), piece.size);
        // A piece can end in zero bytes that are only counted and not placed in the buffer. Size 2
        // with zeros 3 adds five bytes: two from the buffer, then three NULs. Leaving this out
        // would shorten such files.
        content.append(piece.zeros, '\0');
    }
    return true;
}

TEST(FileSystem, ReadReplaceAndAppend)
{
    TempDir temp;
    const std::string t = temp.str();
    // The length is given because the literal contains a NUL, at which the string would otherwise
    // end: a, CR, LF, b, Ctrl-Z, NUL and c make 7.
    const std::string bytes("a\r\nb\x1A\0c", 7);
    ASSERT_TRUE(platform::replaceFile(t + "\\rec.ini", bytes));
    std::string content;
    // A capacity of 3 is smaller than the file, so the content has to be joined from several
    // pieces.
    ASSERT_TRUE(readThrough(t + "\\rec.ini", 3, content));
    EXPECT_EQ(content, bytes); // binary: no line end or Ctrl-Z translation
    ASSERT_TRUE(platform::appendFile(t + "\\rec.ini", "more"));
    // Appending creates a file that is not there yet.
    ASSERT_TRUE(platform::appendFile(t + "\\new.ini", "first"));
    EXPECT_EQ(readFile(temp / "rec.ini"), bytes + "more");
    EXPECT_EQ(readFile(temp / "new.ini"), "first");

    EXPECT_FALSE(readThrough(t + "\\missing", 16, content));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    // A directory does not open as a file and gives a code of its own, distinct from a missing
    // path.
    EXPECT_FALSE(readThrough(t, 16, content));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    // A device opens without waiting, and is let go again unread.
    EXPECT_FALSE(readThrough("NUL", 16, content));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));

    // A read-only record keeps its content, and nothing of ours stays beside
    // it; one that holds what would be written is left as it is.
    ASSERT_TRUE(::SetFileAttributesA((t + "\\rec.ini").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::replaceFile(t + "\\rec.ini", "replaced"));
    EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(temp / "rec.ini"), bytes + "more");
    EXPECT_TRUE(platform::holdsBytes(t + "\\rec.ini", bytes + "more"));
    // The whole content has to match: these 7 bytes are only the beginning of the file's 11.
    EXPECT_FALSE(platform::holdsBytes(t + "\\rec.ini", bytes));
    // Succeeds on the read-only file that refused "replaced" above, because nothing needs to be
    // written.
    EXPECT_TRUE(platform::replaceFile(t + "\\rec.ini", bytes + "more"));
    EXPECT_EQ(entriesOf(temp.path()), (std::vector<std::string>{"new.ini", "rec.ini"}));
    ::SetFileAttributesA((t + "\\rec.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ModuleFileName, IsCutToTheCallersSizeWithoutATerminator)
{
    char native[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameA(nullptr, native, sizeof native);
    // The real path must be longer than the 5 characters asked for, or nothing would be cut.
    ASSERT_GT(length, 5u);
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // The size passed is 5 although the buffer has 8, so the sixth character shows whether
    // anything was written past the limit. It must still be '#', which means that callers have to
    // use the returned length and not look for a terminator.
    EXPECT_EQ(platform::moduleFileName(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 6), std::string(native, 5) + "#");
}

} // namespace

/*
 * Checks the bytes a package record puts on the disk and how the text writer treats files that are
 * already there. Records are composed with bare LF, and writeTextFile turns that into CR LF unless
 * it is given the binary flag. Each test works in its own temporary directory and reads the files
 * back, so the tests share no state and can run in any order.
 */
#include "app/profile_format.h"
#include "app/profiles.h"
#include "install/package_record.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(PackageRecord, ExactBytesWithCrLf)
{
    TempDir temp;
    const Profile profile{"C:/roots//x\\Prof", "Jm\xE9no = [x]", {}, {}, {}};
    const std::string record = composePackageRecord(profile);
    EXPECT_EQ(record, "[PACKAGE]\nNAME=Jm\xE9no = [x]\nDIR=C:/roots//x\\Prof\n");

    // The record takes 51 bytes on the disk, so writing over the 200 without truncating would
    // leave a tail of them behind.
    writeFile(temp / "rec.ini", std::string(200, 'o'));  // longer old content goes entirely
    ASSERT_TRUE(writeTextFile(temp / "rec.ini", record, std::ios_base::out));
    const std::string expected = "[PACKAGE]\r\nNAME=Jm\xE9no = [x]\r\nDIR=C:/roots//x\\Prof\r\n";
    EXPECT_EQ(readFile(temp / "rec.ini"), expected);
    // The 24 is what the format adds: 11 bytes for the section line, 7 for NAME= and 6 for DIR=,
    // line ends included.
    EXPECT_EQ(expected.size(), 24 + profile.name.size() + profile.dir.size());
    // What a preview prints as the record is what the install puts on the disk.
    EXPECT_EQ(packageRecordBytes(profile), expected);
}

TEST(WriteTextFile, FailuresAreReportedAndLeaveTheOldRecord)
{
    TempDir temp;
    std::filesystem::create_directory(temp / "dir");
    writeFile(temp / "old.ini", "old");
    EXPECT_FALSE(writeTextFile("", "x", std::ios_base::out));
    EXPECT_FALSE(writeTextFile(temp / "dir", "x", std::ios_base::out));
    EXPECT_FALSE(writeTextFile(temp / "missing/rec.ini", "x", std::ios_base::out));
    EXPECT_FALSE(writeTextFile(temp / "old.ini/rec.ini", "x", std::ios_base::out));
    EXPECT_EQ(readFile(temp / "old.ini"), "old");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "dir"));
    // Nothing of ours is left beside the record.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        EXPECT_TRUE(entry.path().filename() == "dir" || entry.path().filename() == "old.ini") << entry.path();
}

TEST(WriteTextFile, ALinkIsWrittenThroughAndModesAreKept)
{
    TempDir temp;
#ifdef _WIN32  // links need a privilege there, and modes are no file attribute
    // Both branches leave a, CR, LF, b in real.ini, because the append below the branches builds
    // on that content.
    ASSERT_TRUE(writeTextFile(temp / "real.ini", "a\nb", std::ios_base::out));
#else
    writeFile(temp / "real.ini", "old");
    std::filesystem::permissions(temp / "real.ini", std::filesystem::perms(0640));
    // Putting a fresh file in place of the path would turn the link into a regular file and leave
    // real.ini with its old text.
    std::filesystem::create_symlink(temp / "real.ini", temp / "link.ini");
    ASSERT_TRUE(writeTextFile(temp / "link.ini", "a\nb", std::ios_base::out));
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "link.ini"));
    EXPECT_EQ(readFile(temp / "real.ini"), "a\r\nb");
    EXPECT_EQ(std::filesystem::status(temp / "real.ini").permissions(), std::filesystem::perms(0640));
#endif

    ASSERT_TRUE(writeTextFile(temp / "real.ini", "c\n", std::ios_base::out | std::ios_base::app));
    EXPECT_EQ(readFile(temp / "real.ini"), "a\r\nbc\r\n");
    // Binary mode writes the LF as it stands, and the file is created although the out flag is not
    // given.
    ASSERT_TRUE(writeTextFile(temp / "bin.ini", "c\n", std::ios_base::binary));
    EXPECT_EQ(readFile(temp / "bin.ini"), "c\n");
}

}  // namespace

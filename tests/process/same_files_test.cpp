// A file already holding what an install would make of it is left alone, and
// the preview says so; anything that differs is copied as before.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct stat statOf(const stdfs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The destination given the source's bits and modification time, as a copy gives them.
void likeTheSource(const stdfs::path& source, const stdfs::path& destination)
{
    const struct stat st = statOf(source);
    ::chmod(destination.c_str(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct Fixture {
    TempDir temp;
    stdfs::path root = temp.path() / "profiles";
    stdfs::path target = temp.path() / "target";
    stdfs::path source = root / "p/f.txt";
    stdfs::path destination = target / "f.txt";

    Fixture()
    {
        writeFile(root / "p/config", "=P\n+f.txt\n");
        writeFile(source, "the profile's bytes");
        ::chmod(source.c_str(), 0640);
        writeFile(destination, "the profile's bytes");
        likeTheSource(source, destination);
        stdfs::permissions(temp.path(), stdfs::perms::all);
    }
};

struct Case {
    const char* what;
    std::function<void(Fixture&)> change;  // what makes the destination differ, if anything
    bool same;
    bool asNobody = false;  // run as another user, who owns the scratch directory
};

std::vector<std::string> asNobody(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", VENDIX_EXECUTABLE});
    return arguments;
}

testing_support::SeparateOutcome run(const Case& c, const Fixture& f, const std::vector<std::string>& arguments)
{
    if (c.asNobody) return testing_support::runProcessApart(kSetpriv, asNobody(arguments), f.temp.str());
    return testing_support::runProcessApart(VENDIX_EXECUTABLE, arguments, f.temp.str());
}

void chownTree(const stdfs::path& top, uid_t uid, gid_t gid)
{
    ::lchown(top.c_str(), uid, gid);
    for (const auto& entry : stdfs::recursive_directory_iterator(top)) ::lchown(entry.path().c_str(), uid, gid);
}

TEST(SameFiles, WhatIsLeftAloneAndWhatIsCopied)
{
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"the same bytes, bits and time", [](Fixture&) {}, true},
        {"other bytes of the same size and time",
         [](Fixture& f) {
             writeFile(f.destination, "THE PROFILE'S BYTES");
             likeTheSource(f.source, f.destination);
         },
         false},
        {"one more byte",
         [](Fixture& f) {
             writeFile(f.destination, "the profile's bytes!");
             likeTheSource(f.source, f.destination);
         },
         false},
        {"other bits", [](Fixture& f) { ::chmod(f.destination.c_str(), 0644); }, false},
        {"another time",
         [](Fixture& f) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 1}};
             ::utimensat(AT_FDCWD, f.destination.c_str(), times, 0);
         },
         false},
        // A replace as root keeps the old file's owner, so the owner is no difference then.
        {"another owner, installed by root", [](Fixture& f) { ::chown(f.destination.c_str(), kNobody, kNogroup); },
         true},
        {"the installing user's own file", [](Fixture& f) { chownTree(f.temp.path(), kNobody, kNogroup); }, true, true},
        // Anyone else's copy would be theirs: root's file is not what nobody's copy makes.
        {"root's file, installed by another user",
         [](Fixture& f) {
             chownTree(f.temp.path(), kNobody, kNogroup);
             ::chown(f.destination.c_str(), 0, 0);
         },
         false, true},
        // Both names of the destination keep what they held, whether it is replaced or not.
        {"a hard link of the same file", [](Fixture& f) { stdfs::create_hard_link(f.destination, f.target / "twin"); },
         true},
        {"a hard link of another file",
         [](Fixture& f) {
             writeFile(f.destination, "THE PROFILE'S BYTES");
             likeTheSource(f.source, f.destination);
             stdfs::create_hard_link(f.destination, f.target / "twin");
         },
         false},
        // A link is written through: the file it leads to is the one compared.
        {"a link to the same file",
         [](Fixture& f) {
             stdfs::rename(f.destination, f.temp.path() / "store.txt");
             stdfs::create_symlink(f.temp.path() / "store.txt", f.destination);
         },
         true},
        {"a link to another file",
         [](Fixture& f) {
             writeFile(f.temp.path() / "store.txt", "something else");
             stdfs::remove(f.destination);
             stdfs::create_symlink(f.temp.path() / "store.txt", f.destination);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ownersDiffer = std::string(c.what).find("owner") != std::string::npos || c.asNobody;
        if (ownersDiffer && !root) continue;  // only root can give files to others
        if (c.asNobody && ::access(kSetpriv, X_OK) != 0) continue;
        Fixture f;
        c.change(f);
        const bool link = stdfs::is_symlink(f.destination);
        const stdfs::path written = link ? stdfs::read_symlink(f.destination) : f.destination;
        const struct stat before = statOf(written);
        const std::string twinBefore = stdfs::exists(f.target / "twin") ? readFile(f.target / "twin") : "";

        const auto preview = run(c, f, {"--preview", f.root.string(), f.target.string(), "p"});
        ASSERT_EQ(preview.status, 0) << preview.errors;
        EXPECT_EQ(preview.output.substr(0, 8), c.same ? "same    " : "replace ") << preview.output;

        const auto install = run(c, f, {f.root.string(), f.target.string(), "/packg=p"});
        ASSERT_EQ(install.status, 0) << install.errors;
        const struct stat after = statOf(written);
        EXPECT_EQ(readFile(f.destination), "the profile's bytes");
        EXPECT_EQ(after.st_ino == before.st_ino, c.same) << "put in place anew, or left as it was";
        if (c.same) {
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << "changed in place";
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "changed in place";
        }
        if (!twinBefore.empty()) {
            EXPECT_EQ(readFile(f.target / "twin"), twinBefore);
        }
        EXPECT_EQ(stdfs::is_symlink(f.destination), link);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_uid, c.asNobody ? kNobody : before.st_uid);

        // And once in place, the next install leaves it alone in every case.
        const auto again = run(c, f, {"--preview", f.root.string(), f.target.string(), "p"});
        EXPECT_EQ(again.output.substr(0, 8), "same    ") << again.output;
    }
}

}  // namespace

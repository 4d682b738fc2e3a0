// What --preview prints is what the install does: each fixture is previewed,
// then installed for real without a display, and the files on disk after the
// install must be what the preview's steps say, with the same stop and code.
// As root, and again as another user where the test may drop to one.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Paths here may be longer than the system takes at once: every one is
// reached a component at a time.
class Walk {
public:
    // The directory `path` (absolute), or -1.
    static int openDirectory(const stdfs::path& path, bool create = false)
    {
        int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const auto& part : path.relative_path()) {
            if (fd < 0) break;
            if (create) ::mkdirat(fd, part.c_str(), 0755);
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    }

    static std::string read(int dir, const char* name)
    {
        std::string bytes;
        const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return bytes;
    }

    // The bytes of the file at `path`, through links.
    static std::string read(const stdfs::path& path)
    {
        const int dir = openDirectory(path.parent_path());
        if (dir < 0) return {};
        std::string bytes = read(dir, path.filename().c_str());
        ::close(dir);
        return bytes;
    }
};

// What a tree holds, by path below its top: "file:BYTES", "dir", "link:TARGET", "fifo".
using Snapshot = std::map<std::string, std::string>;

void snapshotInto(Snapshot& tree, int dir, const std::string& prefix)
{
    DIR* list = ::fdopendir(::dup(dir));
    if (!list) return;
    while (const dirent* d = ::readdir(list)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix + name;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target);
            tree[path] = "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            tree[path] = "dir";
            const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) snapshotInto(tree, sub, path + "/");
            ::close(sub);
        } else if (S_ISFIFO(st.st_mode)) {
            tree[path] = "fifo";
        } else if (S_ISREG(st.st_mode)) {
            tree[path] = "file:" + Walk::read(dir, name.c_str());
        } else {
            tree[path] = "other";
        }
    }
    ::closedir(list);
}

Snapshot snapshotOf(const stdfs::path& top)
{
    Snapshot tree;
    const int dir = Walk::openDirectory(top);
    if (dir >= 0) snapshotInto(tree, dir, "");
    ::close(dir);
    return tree;
}

// One fixture: the profile "p" under a profiles root, a target inside a home
// that holds files outside the target too, and the record beside both.
struct Fixture {
    TempDir temp;
    stdfs::path home = temp.path() / "home";
    stdfs::path root;
    stdfs::path target = home / "target";
    std::string record = temp / "record.ini";

    // `profilesInHome`: the profiles root in the home too, where a target may hold it.
    explicit Fixture(bool profilesInHome = false)
        : root(profilesInHome ? home / "profiles" : temp.path() / "profiles")
    {
        stdfs::create_directories(root / "p");
        stdfs::create_directories(target);
    }

    // "p/NAME" is in the profile, "t/NAME" in the target, "h/NAME" in the
    // home; a kind is "file:BYTES", "dir", "link:TARGET" or "fifo".
    // Where something stands in the way already, nothing is made.
    void make(const std::string& where, const std::string& kind) const
    {
        const stdfs::path path =
            ((where[0] == 'p' ? root / "p" : where[0] == 't' ? target : home) / where.substr(2)).lexically_normal();
        const int dir = Walk::openDirectory(path.parent_path(), true);
        if (dir < 0) return;
        const char* name = path.filename().c_str();
        if (kind.starts_with("file:")) {
            const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0 && ::write(fd, kind.data() + 5, kind.size() - 5) < 0) ADD_FAILURE() << path;
            ::close(fd);
        } else if (kind == "dir") {
            ::mkdirat(dir, name, 0755);
        } else if (kind.starts_with("link:")) {
            ::symlinkat(kind.c_str() + 5, dir, name);
        } else if (kind == "fifo") {
            ::mkfifoat(dir, name, 0644);
        }
        ::close(dir);
    }
};

// A display path of the preview, as a path below the home; empty when it is
// not below it (a write there would show as a difference anyway).
std::string belowHome(const Fixture& f, const std::string& shown)
{
    const stdfs::path normal = stdfs::absolute(stdfs::path(shown)).lexically_normal();
    const stdfs::path relative = normal.lexically_relative(f.home);
    if (relative.empty() || relative.string().starts_with("..")) return {};
    return relative.string();
}

// Where a link at `path` (below the home) finally leads in `tree`, when to a file there.
std::string linkedFile(const Snapshot& tree, std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const auto found = tree.find(path);
        if (found == tree.end() || !found->second.starts_with("link:")) break;
        const stdfs::path target = found->second.substr(5);
        if (target.is_absolute()) return {};
        path = (stdfs::path(path).parent_path() / target).lexically_normal().string();
        const auto next = tree.find(path);
        if (next != tree.end() && next->second.starts_with("file:")) return path;
    }
    return {};
}

struct Expected {
    Snapshot tree;
    bool stops = false;
    std::string status;  // the failing file, as the install shows it
    std::string error;   // "err: ..." of the stop
    std::string record;  // the record's bytes when it is written
};

// The preview's steps carried out on a snapshot of the home.
Expected carryOut(const Fixture& f, const std::string& preview, Snapshot tree)
{
    Expected expected;
    std::istringstream lines(preview);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "record" || line == "record same") {
            expected.record.assign(std::istreambuf_iterator<char>(lines), {});
            // The summary line follows the record's bytes.
            expected.record.erase(expected.record.rfind("summary: "));
            break;
        }
        const std::string action = line.substr(0, line.find(' '));
        std::string text = line.substr(8);
        if (action == "fail") {
            const auto at = text.find(": err: ");
            expected.stops = true;
            expected.error = text.substr(at + 2);
            expected.status = text.substr(0, at);
            break;
        }
        const auto arrow = text.find(" -> ");
        const std::string source = arrow == std::string::npos ? "" : text.substr(0, arrow);
        std::string destination = arrow == std::string::npos ? text : text.substr(arrow + 4);
        if (const auto reason = destination.find(" ("); reason != std::string::npos) destination.erase(reason);
        const std::string at = belowHome(f, destination);
        if (action == "delete") {
            tree.erase(at);
        } else if (action == "mkdir") {
            tree[at] = "dir";
        } else if (action == "create" || action == "replace" || action == "add" || action == "same") {
            const std::string through = linkedFile(tree, at);
            // A source that an earlier step wrote holds what that step wrote.
            const auto written = tree.find(belowHome(f, source));
            const std::string bytes = written != tree.end() && written->second.starts_with("file:")
                                          ? written->second.substr(5)
                                          : Walk::read(stdfs::path(source).lexically_normal());
            tree[through.empty() ? at : through] = "file:" + bytes;
        }
    }
    expected.tree = std::move(tree);
    return expected;
}

// Everyone may work in the fixture, so that another user can run it.
void openToEveryone(const Fixture& f)
{
    const std::function<void(int)> open = [&](int dir) {
        ::fchmod(dir, 0777);
        DIR* list = ::fdopendir(::dup(dir));
        while (const dirent* d = list ? ::readdir(list) : nullptr) {
            if (d->d_name[0] == '.' && (!d->d_name[1] || (d->d_name[1] == '.' && !d->d_name[2]))) continue;
            struct stat st {};
            if (::fstatat(dir, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
            if (!S_ISDIR(st.st_mode)) {
                ::fchmodat(dir, d->d_name, st.st_mode | 0666, 0);
                continue;
            }
            const int sub = ::openat(dir, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) open(sub);
            ::close(sub);
        }
        if (list) ::closedir(list);
    };
    const int top = Walk::openDirectory(f.temp.path());
    if (top >= 0) open(top);
    ::close(top);
}

struct Runner {
    std::string who;
    std::vector<std::string> prefix;  // what starts vendix as that user
};

std::vector<Runner> runners()
{
    std::vector<Runner> runs{{"this user", {}}};
    if (::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0)
        runs.push_back({"nobody",
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env",
                         "XDG_STATE_HOME=" + testing_support::everyonesStateHome() + "/nobody", VENDIX_EXECUTABLE}});
    return runs;
}

testing_support::SeparateOutcome runAs(const Runner& run, std::vector<std::string> arguments, const Fixture& f)
{
    if (run.prefix.empty()) return testing_support::runProcessApart(VENDIX_EXECUTABLE, arguments, f.temp.str());
    arguments.insert(arguments.begin(), run.prefix.begin(), run.prefix.end());
    return testing_support::runProcessApart(kSetpriv, arguments, f.temp.str());
}

struct Case {
    std::string what;
    std::string config;  // the lines after "=P"
    std::vector<std::pair<std::string, std::string>> files;
    std::string rootSuffix, targetSuffix;  // what the command line adds to each directory
    mode_t targetMode = 0;                 // the target's bits once all is made, where not 0
    bool profilesInHome = false;           // so that a target may lie in a profile
    Snapshot outcome = {};                 // what the install must leave, beside agreeing with the preview
};

// Previews, installs, and compares; `refusedAt` is a destination the
// install is expected to pass over although the preview could not tell.
void expectAgreement(const Case& c, const Runner& run, const std::string& refusedAt = {})
{
    SCOPED_TRACE(c.what + ", run as " + run.who);
    Fixture f(c.profilesInHome);
    writeFile(f.root / "p" / "config", "=P\n" + c.config);
    for (const auto& [where, kind] : c.files) f.make(where, kind);
    if (!run.prefix.empty()) openToEveryone(f);
    if (c.targetMode != 0) ::chmod(f.target.c_str(), c.targetMode);
    const std::string root = f.root.string() + c.rootSuffix;
    const std::string target = f.target.string() + c.targetSuffix;

    const auto preview = runAs(run, {"--preview", root, target, "p"}, f);
    ASSERT_TRUE(preview.status == 0 || preview.status == 1) << preview.errors;
    Expected expected = carryOut(f, preview.output, snapshotOf(f.home));
    if (!refusedAt.empty()) expected.tree.erase(refusedAt);

    const auto install = runAs(run, {root, target, f.record, "/packg=p"}, f);
    const Snapshot after = snapshotOf(f.home);
    EXPECT_EQ(after, expected.tree) << preview.output << install.errors;
    for (const auto& [path, kind] : c.outcome) {
        const auto found = after.find(path);
        EXPECT_EQ(found == after.end() ? std::string("(none)") : found->second, kind) << path;
    }
    if (expected.stops) {
        EXPECT_EQ(install.status, 4) << preview.output;
        // A directory that cannot be made stops at its file, which the status line shows.
        const std::string status = expected.status.starts_with("mkdir ")
                                       ? install.errors.substr(0, install.errors.find('\n'))
                                       : expected.status;
        EXPECT_EQ(install.errors, status + "\nvendix: " + expected.error + "\n") << preview.output;
        EXPECT_FALSE(stdfs::exists(f.record));
    } else {
        EXPECT_EQ(install.status, 0) << preview.output << install.errors;
        EXPECT_EQ(install.errors, "");
        EXPECT_EQ(readFile(f.record), expected.record);
    }
}

TEST(PlanAgreement, WhatThePreviewSaysIsWhatTheInstallDoes)
{
    const std::string longDir = [] {
        std::string dir;
        for (int i = 0; i < 25; ++i) dir += std::string(200, 'd') + "/";
        return dir;
    }();
    std::string longEntry = longDir + "deep.txt";
    std::replace(longEntry.begin(), longEntry.end(), '/', '\\');
    const Case cases[] = {
        {"the roots with trailing slashes", "+a.txt\n*sub\\b.txt\n",
         {{"p/a.txt", "file:A"}, {"p/sub/b.txt", "file:B"}}, "/", "/"},
        {"the roots with ./ and // after them", "+a.txt\n", {{"p/a.txt", "file:A"}}, "/./", "//"},
        {"entries that climb out of the target", "-..\\notes.txt\n+..\\..\\.bashrc\n",
         {{"h/notes.txt", "file:mine"}, {"h/.bashrc", "file:rc"}, {"p/../../.bashrc", "file:evil"}}, "", ""},
        {"an entry that climbs and comes back in", "+sub\\..\\x.txt\n-sub\\..\\old.txt\n",
         {{"p/x.txt", "file:X"}, {"t/old.txt", "file:O"}}, "", ""},
        {"a missing source over a directory", "+d\n", {{"t/d/", "dir"}}, "", ""},
        {"a path longer than the system takes at once", "+" + longEntry + "\n-" + longEntry + "\n",
         {{"p/" + longDir + "deep.txt", "file:deep"}, {"t/" + longDir, "dir"}}, "", ""},
        {"the target itself as an entry", "+\\\n", {}, "", ""},
        {"the target itself to delete", "-.\n", {}, "", ""},
        {"a destination that links to a file", "+f.txt\n+g.txt\n",
         {{"p/f.txt", "file:new"}, {"p/g.txt", "file:new g"}, {"h/store/f.txt", "file:old"},
          {"t/f.txt", "link:../store/f.txt"}, {"t/g.txt", "link:../nowhere"}}, "", "", 0, false,
         {{"store/f.txt", "file:new"}, {"target/f.txt", "link:../store/f.txt"}, {"target/g.txt", "file:new g"}}},
        {"a destination that links to a directory", "+d\n", {{"p/d", "file:D"}, {"h/dir/", "dir"}, {"t/d", "link:../dir"}},
         "", "", 0, false, {{"target/d", "file:D"}, {"dir", "dir"}}},
        {"a FIFO source in the replace pass", "+q\n+after\n", {{"p/q", "fifo"}, {"p/after", "file:A"}}, "", ""},
        {"a FIFO, a directory and a missing source in the add pass",
         "*q\n*d\n*missing\n*there\n",
         {{"p/q", "fifo"}, {"p/d/", "dir"}, {"p/there", "file:T"}, {"t/q", "file:old q"}, {"t/there", "file:mine"}},
         "", ""},
        {"two missing levels", "+x\\y\\f.txt\n", {{"p/x/y/f.txt", "file:F"}}, "", ""},
        {"a directory part that is a file", "+x\\f.txt\n", {{"p/x/f.txt", "file:F"}, {"t/x", "file:in the way"}}, "",
         ""},
        {"deletes of a directory, a link and a missing file", "-d\n-l\n-gone\n",
         {{"t/d/", "dir"}, {"t/l", "link:d"}}, "", ""},
        {"a file deleted and a directory made in its place", "-sub\n+sub\\f.txt\n",
         {{"p/sub/f.txt", "file:F"}, {"t/sub", "file:old"}}, "", ""},
        {"a link to a directory deleted and a directory made in its place", "-lnk\n*lnk\\g.txt\n",
         {{"p/lnk/g.txt", "file:G"}, {"h/store/g.txt", "file:stored"}, {"t/lnk", "link:../store"}}, "", ""},
        {"a delete, a replace, a file in a new directory and an add over a file",
         "-old.txt\n+a.txt\n+new\\b.txt\n*settings.ini\n",
         {{"p/a.txt", "file:A"}, {"p/new/b.txt", "file:B"}, {"p/settings.ini", "file:S"}, {"t/old.txt", "file:O"},
          {"t/settings.ini", "file:mine"}}, "", ""},
    };
    for (const Runner& run : runners())
        for (const Case& c : cases) expectAgreement(c, run);
}

// Each step reads its source after the earlier steps that write it: a
// profile installed into a directory of its own copies what it put there.
TEST(PlanAgreement, AProfileInsideItsOwnTarget)
{
    Case c{"+f, then +out\\f, into the profile's out", "+f\n+out\\f\n+g\n",
           {{"p/f", "file:new"}, {"p/out/f", "file:old"}, {"p/g", "file:G"}}, "", "/../profiles/p/out"};
    c.profilesInHome = true;
    for (const Runner& run : runners()) expectAgreement(c, run);
}

// A drop box: whoever installs may write into the target and find names in
// it, but not list it.
TEST(PlanAgreement, ATargetThatCanBeSearchedButNotRead)
{
    Case c{"a target of mode 0333", "-old.txt\n+a.txt\n", {{"p/a.txt", "file:A"}, {"t/old.txt", "file:O"}}, "", ""};
    c.targetMode = 0333;
    for (const Runner& run : runners()) expectAgreement(c, run);
}

// Small profiles drawn from the kinds of entry that have disagreed before.
TEST(PlanAgreement, SeededRandomProfiles)
{
    const char* const entries[] = {"a.txt", "sub\\b.txt", "new\\c.txt", "x\\y\\d.txt", "..\\out.txt",
                                   "sub\\..\\e.txt", "\\",   "sub"};
    const char* const sources[] = {"file:S", "dir", "fifo", ""};
    const char* const destinations[] = {"", "file:D", "dir", "link:../store/f", "link:../nowhere", "fifo"};
    const char* const suffixes[] = {"", "/", "/./"};
    const char markers[] = {'-', '+', '*'};
    std::mt19937 random(20261231);
    const auto pick = [&](const auto& from) { return from[random() % std::size(from)]; };
    for (const Runner& run : runners()) {
        for (int n = 0; n < 30; ++n) {
            Case c;
            c.what = "seeded case " + std::to_string(n);
            c.files.push_back({"h/store/f", "file:stored"});
            std::map<std::string, bool> made;
            for (int lines = 2 + static_cast<int>(random() % 4); lines > 0; --lines) {
                std::string entry = pick(entries);
                c.config += pick(markers) + entry + "\n";
                std::replace(entry.begin(), entry.end(), '\\', '/');
                if (entry == "/" || entry.starts_with("..") || made[entry]) continue;
                made[entry] = true;
                if (const std::string source = pick(sources); !source.empty()) c.files.push_back({"p/" + entry, source});
                if (random() % 3 == 0 && entry.find('/') != std::string::npos)
                    c.files.push_back({"t/" + entry.substr(0, entry.find('/')), pick(destinations)});
                else if (const std::string destination = pick(destinations); !destination.empty())
                    c.files.push_back({"t/" + entry, destination});
            }
            c.rootSuffix = pick(suffixes);
            c.targetSuffix = pick(suffixes);
            std::string listing;
            for (const auto& [where, kind] : c.files) listing += " " + where + "=" + kind;
            c.what += ":" + listing + " | " + c.config;
            expectAgreement(c, run);
        }
    }
}

// A copy the system refuses (an immutable directory refuses new entries even
// to root) cannot be foreseen: the add pass passes over it silently.
TEST(PlanAgreement, AnAddThatIsDeniedAccessIsPassedOverSilently)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may make a directory immutable";
    Fixture f;
    writeFile(f.root / "p" / "config", "=P\n*locked\\f.txt\n*after.txt\n");
    f.make("p/locked/f.txt", "file:F");
    f.make("p/after.txt", "file:A");
    f.make("t/locked/", "dir");
    const int dir = ::open((f.target / "locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    int flags = 0;
    if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(dir, FS_IOC_SETFLAGS, &flags)) != 0) {
        ::close(dir);
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    const auto preview = testing_support::runProcessApart(
        VENDIX_EXECUTABLE, {"--preview", f.root.string(), f.target.string(), "p"}, f.temp.str());
    const auto install = testing_support::runProcessApart(
        VENDIX_EXECUTABLE, {f.root.string(), f.target.string(), f.record, "/packg=p"}, f.temp.str());
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(dir, FS_IOC_SETFLAGS, &flags);
    ::close(dir);
    EXPECT_NE(preview.output.find("-> " + (f.target / "locked/f.txt").string() + "\n"), std::string::npos)
        << preview.output;
    EXPECT_EQ(install.status, 0) << install.errors;
    EXPECT_EQ(install.errors, "");
    EXPECT_FALSE(stdfs::exists(f.target / "locked/f.txt"));
    EXPECT_EQ(readFile(f.target / "after.txt"), "A");
    EXPECT_TRUE(stdfs::exists(f.record));
}

}  // namespace

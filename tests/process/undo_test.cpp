// The way back: installs keep what they change, and --undo gives the target
// back exactly, also after a kill or a full disk, never over the user's own
// changes unless told to.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

// Serves as user and as group wherever a test run by root needs something that is not root's, so
// that a lost owner or a foreign directory shows.
constexpr uid_t kNobody = 65534;

// What a directory tree holds, as exactly as a user would compare it.
struct Entry {
    // d for a directory, l for a link, f for a regular file and o for anything else, as snapshotOf
    // sets it.
    char kind = 'f';
    std::string bytes;  // a file's bytes, a link's target
    mode_t mode = 0;
    // Nanoseconds since the epoch, so that a copy that keeps only whole seconds counts as a
    // difference. It stays 0 for directories and for the record.
    std::int64_t modified = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Compares every field, one added later included: a file with the right bytes but another
    // time, mode or owner is not given back exactly.
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// GoogleTest finds this by its name and prints snapshots with it when a comparison fails. The
// bytes are cut at 40, because some tests write files of several hundred kilobytes. The stream is
// set back to decimal after the mode, or the time and owners would come out in octal.
void PrintTo(const Entry& e, std::ostream* out)
{
    *out << e.kind << " " << std::oct << e.mode << std::dec << " " << e.modified << " " << e.owner << ":" << e.group
         << " [" << e.bytes.substr(0, 40) << "]";
}

// The paths where two snapshots differ, each with both sides: empty when equal.
std::string differences(const Snapshot& now, const Snapshot& expected)
{
    std::ostringstream out;
    const auto side = [&](const Snapshot& s, const std::string& path) {
        const auto found = s.find(path);
        if (found == s.end()) out << "(none)";
        else PrintTo(found->second, &out);
    };
    // The union of both sides' paths, so that a file missing from either one is reported, with
    // (none) on the side that lacks it.
    std::set<std::string> paths;
    for (const auto* s : {&now, &expected})
        for (const auto& entry : *s) paths.insert(entry.first);
    for (const std::string& path : paths) {
        const auto a = now.find(path), b = expected.find(path);
        if (a != now.end() && b != expected.end() && a->second == b->second) continue;
        out << path << ": ";
        side(now, path);
        out << " instead of ";
        side(expected, path);
        out << "\n";
    }
    return out.str();
}

Snapshot snapshotOf(const stdfs::path& dir)
{
    // Walks the tree without following links: lstat describes the link itself and its target text
    // becomes its bytes. The error code overloads do not throw, so a directory that cannot be
    // opened gives an empty snapshot, and an error on the way ends the walk.
    Snapshot snapshot;
    std::error_code error;
    for (auto it = stdfs::recursive_directory_iterator(dir, error); it != stdfs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        Entry e;
        e.kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : 'o';
        // Only regular files are read, as opening a pipe could block the test.
        if (e.kind == 'f') e.bytes = readFile(it->path());
        if (e.kind == 'l') e.bytes = stdfs::read_symlink(it->path()).string();
        e.mode = st.st_mode & 07777;
        // A directory's time changes with its entries; the files' times are what matter.
        e.modified = e.kind == 'd' ? 0 : st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        e.owner = st.st_uid;
        e.group = st.st_gid;
        // The key is relative to the directory, such as keep/mine.txt, so snapshots of one tree
        // stay comparable wherever it lies.
        snapshot[it->path().lexically_relative(dir).string()] = e;
    }
    return snapshot;
}

void setTime(const stdfs::path& path, std::int64_t seconds)
{
    // The odd nanoseconds are there on purpose: a time put back in whole seconds would differ from
    // the original by 123456789 ns. The flag sets a link's own time rather than that of the file
    // it leads to.
    const struct timespec times[2] = {{seconds, 123456789}, {seconds, 123456789}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct Fixture {
    // Stays the first member: the paths below are built from it in the order of declaration, and
    // being destroyed last it outlives whatever they are used for.
    TempDir temp;
    stdfs::path root = temp.path() / "profiles";
    stdfs::path target = temp.path() / "target";
    stdfs::path record = temp.path() / "record.ini";
    // Given to vendix as XDG_STATE_HOME, so the tests never touch the way back of the user who
    // runs them. It is not made here, because one test checks that it is still absent when nothing
    // is to be kept.
    stdfs::path state = temp.path() / "state";

    Fixture() { stdfs::create_directories(target); }

    void profile(const std::string& dir, const std::string& config,
                 const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        // Writes the name line itself, so a caller passes only the entries. Entries may separate
        // directories with a backslash, whereas the names in `files` are real paths and use a
        // slash.
        writeFile(root / dir / "config", "=" + dir + "\n" + config);
        for (const auto& [name, bytes] : files) {
            writeFile(root / dir / name, bytes);
            // A fixed time for every profile file, different from the 1000000000 the tests give to
            // the user's own files, so that a file left with the wrong side's time is noticed.
            setTime(root / dir / name, 1500000000);
        }
    }

    testing_support::SeparateOutcome run(std::vector<std::string> arguments,
                                         std::vector<std::string> settings = {}) const
    {
        // The default state directory is added only when the caller names none. The test is on the
        // start of the string, so even a bare XDG_STATE_HOME without a value keeps the default
        // out, and HOME then decides.
        if (std::none_of(settings.begin(), settings.end(), [](const std::string& s) { return s.starts_with("XDG_STATE_HOME"); }))
            settings.push_back("XDG_STATE_HOME=" + state.string());
        for (const std::string& s : testing_support::kNoDisplay) settings.push_back(s);
        // Both files lie beside the target, not in it, so that they never turn up in a snapshot.
        // Each run uses the same two names, which is why they are read before returning.
        const std::string out = temp / "stdout.txt", err = temp / "stderr.txt";
        testing_support::SeparateOutcome outcome;
        outcome.status =
            testing_support::waitProcess(testing_support::startProcess(VENDIX_EXECUTABLE, arguments, out, err, settings));
        outcome.output = readFile(out);
        outcome.errors = readFile(err);
        return outcome;
    }

    testing_support::SeparateOutcome install(const std::string& profile) const
    {
        // Passes the record too, so what the install writes there is part of what the undo has to
        // take back.
        return run({root.string(), target.string(), record.string(), "/packg=" + profile});
    }
    testing_support::SeparateOutcome undo(std::vector<std::string> words = {}) const
    {
        // Extra words go between the mode and the target: {"--preview"} becomes --undo --preview
        // TARGET.
        words.insert(words.begin(), "--undo");
        words.push_back(target.string());
        return run(words);
    }

    // The target and the record beside it.
    Snapshot snapshot() const
    {
        // The record lies outside the target and gets a key that no path beneath the target can
        // have. Only its kind and bytes are compared, not its time or owner. A record that does
        // not exist has no key at all, so one left over after the undo counts as a difference.
        Snapshot s = snapshotOf(target);
        if (stdfs::exists(record)) s["../record.ini"] = Entry{'f', readFile(record)};
        return s;
    }

    std::uintmax_t keptBytes() const
    {
        std::uintmax_t bytes = 0;
        // Beneath each target's kept/, in its directories too.
        for (const auto& e : stdfs::recursive_directory_iterator(state)) {
            if (!e.is_regular_file()) continue;
            // Counts a file directly in a kept directory or one level beneath it, such as
            // kept/zz/name, and passes over the journals in levels/. The walk throws when the
            // state directory does not exist, so call this only after an install that kept
            // something.
            const stdfs::path dir = e.path().parent_path();
            if (dir.filename() == "kept" || dir.parent_path().filename() == "kept") bytes += e.file_size();
        }
        return bytes;
    }
};

// Two profiles that delete, replace, create and add, one into a directory it makes.
void twoProfiles(Fixture& f)
{
    // The starting point holds one file for each thing an undo can get wrong: unusual modes, a
    // foreign owner, a fixed time, a link, a file in a subdirectory and a record that already
    // exists.
    writeFile(f.target / "settings.ini", "the user's settings");
    writeFile(f.target / "old.log", "an old log");
    writeFile(f.target / "keep/mine.txt", "mine");
    writeFile(f.target / "shared.txt", "shared, before");
    ::chmod((f.target / "settings.ini").c_str(), 0600);
    ::chmod((f.target / "shared.txt").c_str(), 0751);
    for (const char* name : {"settings.ini", "old.log", "keep/mine.txt", "shared.txt"}) setTime(f.target / name, 1000000000);
    // Only root can give a file away. For other users the owner stays their own and the rest of
    // the comparison still counts.
    if (::geteuid() == 0) ::lchown((f.target / "settings.ini").c_str(), kNobody, kNobody);
    // The link leads to shared.txt, and profile b installs under both names, so the undo has to
    // bring back the link and the file behind it.
    stdfs::create_symlink("shared.txt", f.target / "link");
    writeFile(f.record, "[PACKAGE]\nNAME=before\n");

    // The profiles overlap so that the order of undoing matters: a replaces settings.ini and b
    // deletes it, and both write shared.txt. Undoing b must therefore bring back a's version, and
    // only undoing a the user's.
    f.profile("a", "-old.log\n+settings.ini\n+shared.txt\n+plugins\\a.dll\n*user.ini\n",
              {{"settings.ini", "A's settings"}, {"shared.txt", "A's shared"}, {"plugins/a.dll", "A"}, {"user.ini", "A user"}});
    f.profile("b", "-settings.ini\n-keep\\mine.txt\n+shared.txt\n+link\n+lang\\b.txt\n",
              {{"shared.txt", "B's shared"}, {"link", "B's link replaced"}, {"lang/b.txt", "B"}});
}

// Two installs make two levels, taken back newest first. A snapshot before each install is what
// the matching undo must reproduce in bytes, modes, times, owners and record.
TEST(WayBack, InstallInstallUndoUndoGivesTheTargetBackExactly)
{
    Fixture f;
    twoProfiles(f);
    const Snapshot original = f.snapshot();
    ASSERT_EQ(f.install("a").status, 0);
    const Snapshot afterA = f.snapshot();
    ASSERT_EQ(f.install("b").status, 0);
    // Guards the checks that follow: if b changed nothing, an undo that did nothing would pass as
    // well.
    ASSERT_NE(f.snapshot(), afterA);

    const auto history = f.run({"--history", f.target.string()});
    EXPECT_EQ(history.status, 0) << history.errors;
    // The newest install is listed first. Were b's line missing, find would give npos, which is
    // less than nothing, and the check would fail.
    EXPECT_LT(history.output.find("  b from "), history.output.find("  a from ")) << history.output;
    // Counts b's steps: settings.ini and keep/mine.txt deleted, shared.txt and link replaced,
    // lang/b.txt created.
    EXPECT_NE(history.output.find("2 deleted, 2 replaced, 1 created"), std::string::npos) << history.output;
    EXPECT_NE(history.output.find("    record " + f.record.string()), std::string::npos) << history.output;

    const auto preview = f.undo({"--preview"});
    EXPECT_EQ(preview.status, 0) << preview.errors;
    // The undo speaks of its own steps: b deleted settings.ini, so putting it back is a create,
    // and the lang directory b made is a delete.
    EXPECT_NE(preview.output.find("create  " + (f.target / "settings.ini").string()), std::string::npos)
        << preview.output;
    EXPECT_NE(preview.output.find("delete  " + (f.target / "lang").string()), std::string::npos) << preview.output;
    EXPECT_EQ(f.snapshot().count("lang/b.txt"), 1u) << "a preview changes nothing";

    const auto first = f.undo();
    EXPECT_EQ(first.status, 0) << first.errors;
    EXPECT_EQ(first.errors, "");
    EXPECT_EQ(f.snapshot(), afterA);
    const auto second = f.undo();
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(f.snapshot(), original);

    // With both levels used up the undo reports status 1, which the tests below use to find out
    // that no level is left.
    const auto third = f.undo();
    EXPECT_EQ(third.status, 1);
    EXPECT_EQ(third.errors, "vendix: nothing to undo for " + f.target.string() + ": no way back kept\n");
    EXPECT_EQ(f.keptBytes(), 0u) << "what an undo gave back is not kept any more";
}

// An install may put in place a file of the same size, time and bits as the
// one it replaced: the undo still gives the old bytes back.
TEST(WayBack, AReplacedFileThatLooksLikeTheOldOneIsPutBack)
{
    Fixture f;
    writeFile(f.target / "same.txt", "old bytes");
    f.profile("p", "+same.txt\n", {{"same.txt", "new bytes"}});
    // Both times must be set after profile(), which gives its files another one. Old and new bytes
    // are nine long each, so only the contents tell the two files apart, and an undo going by size
    // and time would leave the new one there.
    setTime(f.target / "same.txt", 1000000000);
    setTime(f.root / "p" / "same.txt", 1000000000);
    const Snapshot original = f.snapshot();
    ASSERT_EQ(f.install("p").status, 0);
    ASSERT_EQ(readFile(f.target / "same.txt"), "new bytes");

    const auto preview = f.undo({"--preview"});
    EXPECT_NE(preview.output.find("replace " + (f.target / "same.txt").string()), std::string::npos) << preview.output;
    const auto undone = f.undo();
    EXPECT_EQ(undone.status, 0) << undone.errors;
    EXPECT_EQ(differences(f.snapshot(), original), "");
}

// An undo holds each file it replaced until its end: with few descriptors
// to open (a low hard limit), it must still finish, moving and copying back.
TEST(WayBack, AnUndoOfManyFilesFinishesWithFewDescriptors)
{
    if (!stdfs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit to lower the limit with";
    Fixture f;
    std::string config;
    std::vector<std::pair<std::string, std::string>> a, b;
    // More steps than the level is written in at one go.
    for (int i = 0; i < 4200; ++i) {
        // The same file is named twice over: with a slash for the paths written to disk and with a
        // backslash in the config entry below.
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
        writeFile(f.target / name, "before " + std::to_string(i));
        config += "+d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt\n";
        a.emplace_back(name, "a " + std::to_string(i));
        b.emplace_back(name, "b " + std::to_string(i));
    }
    f.profile("a", config, a);
    f.profile("b", config, b);
    const Snapshot original = f.snapshot();
    // Three levels, each replacing all 4200 files. The third install brings back contents that the
    // first one had already put there, so the same bytes occur in more than one level.
    for (const char* p : {"a", "b", "a"}) ASSERT_EQ(f.install(p).status, 0) << p;

    // Builds the settings that Fixture::run would, because run always starts vendix itself and
    // here prlimit has to start it.
    std::vector<std::string> settings{"XDG_STATE_HOME=" + f.state.string()};
    for (const std::string& s : testing_support::kNoDisplay) settings.push_back(s);
    for (int i = 0; i < 3; ++i) {
        const std::string err = f.temp / "undo.err";
        // Soft and hard limit are both 128, far below the 4200 files each undo replaces. One
        // descriptor held open per file would run out long before the end.
        const int status = testing_support::waitProcess(testing_support::startProcess(
            "/usr/bin/prlimit", {"--nofile=128:128", VENDIX_EXECUTABLE, "--undo", f.target.string()},
            f.temp / "undo.out", err, settings));
        ASSERT_EQ(status, 0) << "undo " << i << ": " << readFile(err);
    }
    EXPECT_EQ(differences(f.snapshot(), original), "");
}

TEST(WayBack, AnInstallThatStoppedIsUndoneAndOneThatChangedNothingAddsNoLevel)
{
    Fixture f;
    writeFile(f.target / "one.txt", "one before");
    // No file is planted for missing.txt, so the install stops there with status 4: one.txt has
    // been replaced and two.txt created by then, never.txt not yet reached.
    f.profile("p", "+one.txt\n+two.txt\n+missing.txt\n+never.txt\n", {{"one.txt", "one"}, {"two.txt", "two"}, {"never.txt", "n"}});
    // The same bytes as in the target but another time, so the first install of q still has
    // something to replace and makes a level. The second then finds the file as it would leave it.
    f.profile("q", "+one.txt\n", {{"one.txt", "one before"}});
    const Snapshot original = f.snapshot();
    const auto stopped = f.install("p");
    ASSERT_EQ(stopped.status, 4) << stopped.errors;
    ASSERT_EQ(readFile(f.target / "two.txt"), "two");
    const auto undone = f.undo();
    EXPECT_EQ(undone.status, 0) << undone.errors;
    EXPECT_EQ(f.snapshot(), original);

    // The second install finds everything in place: nothing to keep, no level.
    ASSERT_EQ(f.install("q").status, 0);
    ASSERT_EQ(f.install("q").status, 0);
    const auto history = f.run({"--history", f.target.string()});
    // The first and the last match are the same one, so there are not two levels. That there is
    // one at all follows from the next undo, which succeeds, and from the one after it, which
    // finds nothing.
    EXPECT_EQ(history.output.find(" created; "), history.output.rfind(" created; ")) << history.output;
    EXPECT_EQ(f.undo().status, 0);
    EXPECT_EQ(f.snapshot(), original);
    EXPECT_EQ(f.undo().status, 1);
}

TEST(WayBack, ChangesSinceTheInstallAreRefusedUnlessForced)
{
    struct Case {
        const char* what;
        // Applied between the install and the undo, in place of the user's own work on the file.
        std::function<void(const Fixture&)> change;
        const char* path;  // beneath the target
        // "overwritten" where the undo has an old file to put back at that path, "deleted" where
        // the install had created the file and the undo would take it away.
        const char* forced;  // what --force says of it
    } cases[] = {
        {"a file the install put there, written", [](const Fixture& f) { writeFile(f.target / "shared.txt", "edited"); },
         "shared.txt", "overwritten"},
        {"a file the install put there, removed", [](const Fixture& f) { stdfs::remove(f.target / "shared.txt"); },
         "shared.txt", "overwritten"},
        {"a file back where the install deleted", [](const Fixture& f) { writeFile(f.target / "old.log", "new log"); },
         "old.log", "overwritten"},
        {"a file the install created, written", [](const Fixture& f) { writeFile(f.target / "user.ini", "edited"); },
         "user.ini", "deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        twoProfiles(f);
        const Snapshot original = f.snapshot();
        ASSERT_EQ(f.install("a").status, 0);
        c.change(f);
        const Snapshot changed = f.snapshot();
        const std::string path = (f.target / c.path).string();

        const auto refused = f.undo();
        EXPECT_EQ(refused.status, 5);
        // Only the first line is compared, up to and including its LF, as more text may follow the
        // list of changed files.
        EXPECT_EQ(refused.errors.substr(0, refused.errors.find('\n') + 1), path + ": changed since the install\n");
        // One changed file is enough to stop everything: the files that could have been put back
        // are left as they are too, so the user never gets a half undone target.
        EXPECT_EQ(f.snapshot(), changed) << "nothing undone";
        const auto preview = f.undo({"--preview"});
        // The preview ends with the status the undo itself would give, so a script can ask first.
        EXPECT_EQ(preview.status, 5);
        EXPECT_NE(preview.output.find("fail    " + path + ": changed since the install"), std::string::npos)
            << preview.output;

        const auto forced = f.undo({"--force"});
        EXPECT_EQ(forced.status, 0) << forced.errors;
        // The whole of standard error: the one changed file is named, the others are put back
        // without a word.
        EXPECT_EQ(forced.errors, path + ": changed since the install, " + c.forced + "\n");
        EXPECT_EQ(f.snapshot(), original);
    }
}

TEST(WayBack, ADirectoryTheInstallMadeIsLeftWhereTheUserPutAFileInIt)
{
    Fixture f;
    // The install makes sub, sub/inner and gone. All three would go with the undo, were it not for
    // the file the user adds to sub afterwards.
    f.profile("p", "+sub\\a.txt\n+sub\\inner\\b.txt\n+gone\\c.txt\n", {{"sub/a.txt", "a"}, {"sub/inner/b.txt", "b"}, {"gone/c.txt", "c"}});
    ASSERT_EQ(f.run({f.root.string(), f.target.string(), "/packg=p"}).status, 0);
    writeFile(f.target / "sub/mine.txt", "the user's");
    const std::string t = f.target.string();
    // Files go first and in reverse of the install, then the directories, also in reverse, so that
    // inner goes before sub is looked at. Sub still holds mine.txt and is kept. Three files and
    // two directories make the 5 deletes.
    const std::string expected = "delete  " + t + "/gone/c.txt\n" + "delete  " + t + "/sub/inner/b.txt\n" +
                                 "delete  " + t + "/sub/a.txt\n" + "delete  " + t + "/gone\n" + "delete  " + t +
                                 "/sub/inner\n" + "keep    " + t + "/sub\n" +
                                 "summary: 5 to change; 5 delete, 1 keep, 0 replace, 0 same, 0 create, 0 add, 0 skip, "
                                 "0 mkdir, 0 fail\n";
    const auto preview = f.undo({"--preview"});
    EXPECT_EQ(preview.output, expected);
    const auto undone = f.undo();
    EXPECT_EQ(undone.status, 0) << undone.errors;
    EXPECT_EQ(undone.output, expected);
    EXPECT_EQ(testing_support::entriesOf(f.target), std::vector<std::string>{"sub"});
    EXPECT_EQ(testing_support::entriesOf(f.target / "sub"), std::vector<std::string>{"mine.txt"});
}

TEST(WayBack, SwitchingBackAndForthKeepsEachContentOnceAndSixteenLevels)
{
    Fixture f;
    std::vector<std::pair<std::string, std::string>> a, b;
    std::string list;
    std::uintmax_t originalBytes = 0, distinct = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // The sizes keep all contents apart: originals have 100 to 119 bytes, a's files 300 to 319
        // and b's 500 to 519. So twenty files have exactly sixty different contents.
        const std::string mine(100 + i, 'o');
        writeFile(f.target / name, mine);
        originalBytes += mine.size();
        a.emplace_back(name, std::string(300 + i, 'a'));
        b.emplace_back(name, std::string(500 + i, 'b'));
        distinct += 300 + i + 500 + i;
        list += "+" + name + "\n";
    }
    f.profile("a", list, a);
    f.profile("b", list, b);
    writeFile(f.record, "[PACKAGE]\nNAME=mine\n");
    const Snapshot original = f.snapshot();
    constexpr int kSwitches = 40;
    // Even rounds install a and odd ones b, so each install replaces all twenty files.
    for (int i = 0; i < kSwitches; ++i) ASSERT_EQ(f.install(i % 2 ? "b" : "a").status, 0) << i;
    // The records kept are a few hundred bytes: the files are what is bounded.
    EXPECT_LE(f.keptBytes(), originalBytes + distinct + 16 * 200) << "one copy of each content";
    const auto history = f.run({"--history", f.target.string()});
    std::size_t levels = 0;
    // Each level's entry holds " created; " once, so counting the matches counts the levels. The
    // ++at moves past the match just found; without it the loop would find the same one for ever.
    for (std::size_t at = 0; (at = history.output.find(" created; ", at)) != std::string::npos; ++at) ++levels;
    EXPECT_EQ(levels, 16u) << history.output;

    // Sixteen undos have to cover forty installs, so a level beyond the limit must be merged into
    // its neighbour. If it were dropped, the last undo would end at some later state instead of
    // the original.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(f.undo().status, 0) << i;
    EXPECT_EQ(f.snapshot(), original) << "the oldest merged level reaches the state before the first install";
    EXPECT_EQ(f.undo().status, 1);
}

TEST(WayBack, ATargetMadeAgainIsRefused)
{
    Fixture f;
    twoProfiles(f);
    ASSERT_EQ(f.install("a").status, 0);
    // The path stays the same while the directory behind it becomes another one. An undo going by
    // the path alone would fill the new, empty directory with old files.
    stdfs::rename(f.target, f.temp.path() / "moved");
    stdfs::create_directories(f.target);
    for (const char* word : {"--undo", "--history"}) {
        SCOPED_TRACE(word);
        const auto refused = f.run({word, f.target.string()});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.errors, "vendix: " + f.target.string() +
                                      " is not the directory its way back was kept for (it was removed and made "
                                      "again): nothing to undo\n");
    }
    // The directory itself, under its new path, still has its way back.
    const auto moved = f.run({"--undo", (f.temp.path() / "moved").string()});
    EXPECT_EQ(moved.status, 0) << moved.errors;
    EXPECT_EQ(readFile(f.temp.path() / "moved/old.log"), "an old log");
}

TEST(WayBack, AnInstallIntoADirectoryMadeAgainDropsTheWayBackOfTheOneGone)
{
    Fixture f;
    twoProfiles(f);
    ASSERT_EQ(f.install("a").status, 0);
    stdfs::remove_all(f.target);
    stdfs::create_directories(f.target);
    ASSERT_EQ(f.install("b").status, 0);
    // Holds one directory for each target with a way back. After the second install only the new
    // target's may be there; two would mean that the copies of the removed one stay for good.
    const stdfs::path targets = f.state / "vendix/targets";
    EXPECT_EQ(std::distance(stdfs::directory_iterator(targets), stdfs::directory_iterator()), 1)
        << "the removed directory's files are kept no more";
    // Undoing b from an empty start must leave the new directory empty. Any file in it would come
    // from the way back of the directory that was removed.
    const auto undone = f.undo();
    EXPECT_EQ(undone.status, 0) << undone.errors;
    EXPECT_TRUE(stdfs::is_empty(f.target));
    EXPECT_EQ(f.undo().status, 1);
}

// A level it cannot read (another version's, or one the disk gave back
// wrong) may name the only copy of a user's file: the undo stops and keeps it.
TEST(WayBack, ALevelTheUndoCannotReadKeepsAllItNames)
{
    Fixture f;
    twoProfiles(f);
    ASSERT_EQ(f.install("a").status, 0);
    const Snapshot afterA = f.snapshot();
    // Only one target has been installed into, so the first entry found is the one for it.
    const stdfs::path history = stdfs::directory_iterator(f.state / "vendix/targets")->path();
    // One install has been made, so the number 2 places this journal after its level. The kept
    // file is named by this journal alone, so a cleanup that goes by the readable levels would
    // take it for unused.
    const stdfs::path journal = history / "levels/00000002.journal", kept = history / "kept/zz/zz-the-only-copy";
    writeFile(journal, "vendix-journal 9\nreplace\tsettings.ini\tzz/zz-the-only-copy\n");
    writeFile(kept, "the user's settings, kept by another version");
    for (const bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "--preview" : "the undo");
        const auto refused = f.undo(preview ? std::vector<std::string>{"--preview"} : std::vector<std::string>{});
        EXPECT_EQ(refused.status, 4);
        // Error 74, or 4A in hexadecimal. It comes from the preview and from the undo alike, and
        // neither may touch the target, the journal or the kept file.
        EXPECT_EQ(refused.errors, "vendix: " + f.target.string() + ": err: 0x0000004A (74)- Bad message\n");
        EXPECT_TRUE(stdfs::exists(journal));
        EXPECT_EQ(readFile(kept), "the user's settings, kept by another version");
        EXPECT_EQ(f.snapshot(), afterA);
    }
}

TEST(WayBack, WithoutAStateDirectoryTheInstallGoesOnAndSaysSo)
{
    Fixture f;
    twoProfiles(f);
    // A regular file in place of the home directory: nothing can be made beneath it, and the
    // system's answer is "Not a directory".
    writeFile(f.temp.path() / "home", "a file where the home should be");
    const std::string home = "HOME=" + (f.temp.path() / "home").string();
    // The bare XDG_STATE_HOME keeps run() from adding the default state directory, so the unusable
    // HOME is what counts.
    const auto unkept = f.run({f.root.string(), f.target.string(), "/packg=a"}, {"XDG_STATE_HOME", home});
    EXPECT_EQ(unkept.status, 0);
    EXPECT_EQ(unkept.errors, "vendix: no way back kept for " + f.target.string() + ": Not a directory\n");
    EXPECT_EQ(readFile(f.target / "shared.txt"), "A's shared");

    if (::geteuid() == 0) {
        // sudo keeps the user's HOME: root keeps nothing beneath it.
        const stdfs::path theirs = f.temp.path() / "their-state";
        stdfs::create_directories(theirs);
        ::chown(theirs.c_str(), kNobody, kNobody);
        // The directory could be written by root, so the refusal comes from its owner being
        // somebody else. Nothing may be left in it, as root's files there would get in that user's
        // way.
        const auto refused = f.run({f.root.string(), f.target.string(), "/packg=a"}, {"XDG_STATE_HOME=" + theirs.string()});
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(refused.errors, "vendix: no way back kept for " + f.target.string() + ": Operation not permitted\n");
        EXPECT_TRUE(stdfs::is_empty(theirs));
    }

    const auto off = f.run({f.root.string(), f.target.string(), "/packg=b"}, {"VENDIX_WAY_BACK=off"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.errors, "");
    // Covers all three installs above: the first two were pointed elsewhere and the third was told
    // to keep nothing, so the usual state directory was never made.
    EXPECT_FALSE(stdfs::exists(f.state)) << "nothing kept, not even a directory";
    EXPECT_EQ(f.run({"--forget", f.target.string()}).status, 1);
}

TEST(WayBack, ForgetDropsWhatIsKept)
{
    Fixture f;
    twoProfiles(f);
    ASSERT_EQ(f.install("a").status, 0);
    // Makes sure there is something to drop, or the zero after --forget would prove nothing.
    ASSERT_GT(f.keptBytes(), 0u);
    const auto forgot = f.run({"--forget", f.target.string()});
    EXPECT_EQ(forgot.status, 0) << forgot.errors;
    EXPECT_EQ(f.keptBytes(), 0u);
    EXPECT_EQ(f.undo().status, 1);
    // Status 2 is for a command line that cannot be used, here a target that does not exist and a
    // word given twice, as against 1 for a good target with nothing to undo.
    EXPECT_EQ(f.run({"--undo", (f.temp.path() / "nowhere").string()}).status, 2);
    EXPECT_EQ(f.run({"--undo", "--force", "--force", f.target.string()}).status, 2);
}

// Many files, so that a kill lands in the middle of the undo.
void manyFiles(Fixture& f, int count)
{
    std::string list;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
        writeFile(f.target / name, std::string(1000 + i, static_cast<char>('a' + i % 26)));
        files.emplace_back(name, std::string(3000 + i, static_cast<char>('A' + i % 26)));
        list += "+" + name + "\n";
    }
    // The multiples of seven all lie in d0, because a file's directory is its number modulo 7.
    // With 400 files these are f0 to f273, each also installed by the list above, so the same path
    // is both replaced and deleted in one profile.
    for (int i = 0; i < count / 10; ++i) list += "-d0/f" + std::to_string(i * 7) + ".bin\n";
    f.profile("p", list, files);
}

// Runs vendix and kills it at a moment drawn from `random`, below `most` µs.
void runAndKill(const Fixture& f, const std::vector<std::string>& arguments, std::mt19937& random, unsigned most)
{
    // `most` must be above zero, as the delay is a remainder by it. SIGKILL cannot be caught, so
    // vendix gets no chance to tidy up, and the wait makes sure that it is gone before the caller
    // looks at the files.
    std::vector<std::string> settings = testing_support::kNoDisplay;
    settings.push_back("XDG_STATE_HOME=" + f.state.string());
    const pid_t pid = testing_support::startProcess(VENDIX_EXECUTABLE, arguments, f.temp / "killed.txt", settings);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % most));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(WayBack, AKilledUndoLeavesEveryFileWholeAndTheNextOneFinishes)
{
    // A fixed seed gives the same delays on each run. Where in the undo a kill lands still depends
    // on the machine, hence several rounds.
    std::mt19937 random(20270101);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Fixture f;
        manyFiles(f, 400);
        const Snapshot original = f.snapshot();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(f.install("p").status, 0);
        // An undo takes about as long as the install: the kill lands within it.
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        const Snapshot installed = f.snapshot();
        // The upper bound is the time just measured for the install, so the kill scales with the
        // speed of the machine. The 1 added keeps it above zero.
        runAndKill(f, {"--undo", f.target.string()}, random, static_cast<unsigned>(took.count()) + 1);
        // Each file is whole: as the install left it or as it was before.
        for (const auto& [path, entry] : f.snapshot()) {
            if (entry.kind != 'f' || path == "../record.ini") continue;
            // The whole entry has to match one side, time and mode included. A file cut short
            // matches neither, and a temporary file left behind is in neither snapshot, so both
            // fail here.
            const bool before = original.contains(path) && original.at(path) == entry;
            const bool after = installed.contains(path) && installed.at(path) == entry;
            EXPECT_TRUE(before || after) << path;
        }
        // Killed once its level was dropped, it has left nothing to undo.
        const auto finished = f.undo();
        EXPECT_TRUE(finished.status == 0 || finished.status == 1) << finished.errors;
        // Holds for either status: whether this undo finished the work or found none left, the
        // target must be as it was before the install.
        EXPECT_EQ(differences(f.snapshot(), original), "");
    }
}

TEST(WayBack, AKilledInstallIsUndoneFromWhatItWroteBeforeEachStep)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Fixture f;
        manyFiles(f, 400);
        const Snapshot original = f.snapshot();
        // The delay is below 60 ms, so the kill may come before the first step, in the middle or
        // after the end. In each case one undo has to lead back to the original, which works only
        // if a step is noted before it is done.
        runAndKill(f, {f.root.string(), f.target.string(), "/packg=p"}, random, 60000);
        const auto undone = f.undo();
        // Killed before its first step, it has nothing to undo.
        EXPECT_TRUE(undone.status == 0 || undone.status == 1) << undone.errors;
        EXPECT_EQ(differences(f.snapshot(), original), "");
    }
}

TEST(WayBack, AFullDiskStopsTheUndoAndKeepsAllForTheRetry)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    Fixture f;
    const stdfs::path disk = f.temp.path() / "disk";
    stdfs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after the fixture and so destroyed before it: the disk is unmounted before the
    // scratch directory around it is removed, also when an assertion leaves the test early.
    // MNT_DETACH works even while something still uses the mount.
    struct Unmount {
        stdfs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Only the target moves to the small disk. The state directory stays on the file system of the
    // scratch directory, so an old file cannot simply be renamed back.
    f.target = disk / "target";
    stdfs::create_directories(f.target);
    // The way back is kept on another file system: an undo copies the old file back.
    writeFile(f.target / "big.bin", std::string(300 << 10, 'o'));
    f.profile("p", "+big.bin\n", {{"big.bin", std::string(300 << 10, 'n')}});
    const Snapshot original = f.snapshot();
    ASSERT_EQ(f.install("p").status, 0);
    // The filler takes 624 KiB and big.bin 300 KiB of the 1024 KiB, which leaves at most 100 KiB.
    // The old file needs 300 KiB, so its copy has to fail.
    writeFile(disk / "filler", std::string((1 << 20) - (400 << 10), 'x'));
    const Snapshot installed = f.snapshot();

    const auto full = f.undo();
    EXPECT_EQ(full.status, 4);
    EXPECT_NE(full.errors.find("No space left on device"), std::string::npos) << full.errors;
    // The installed file must still be there whole, so the undo may not give it up before the old
    // one is completely written. The retry below shows that the kept copy has survived as well.
    EXPECT_EQ(f.snapshot(), installed) << "nothing lost";
    stdfs::remove(disk / "filler");
    const auto retried = f.undo();
    EXPECT_EQ(retried.status, 0) << retried.errors;
    EXPECT_EQ(f.snapshot(), original);
}

TEST(WayBack, NobodyWaitsOnAnErrorBoxThatIsOpen)
{
    Fixture f;
    f.profile("bad", "+one.txt\n+missing.txt\n", {{"one.txt", "bad one"}});
    f.profile("good", "+one.txt\n+two.txt\n", {{"one.txt", "good one"}, {"two.txt", "good two"}});
    // A window whose failed copy shows its box, which nobody answers.
    const std::string out = f.temp / "box.txt";
    // The offscreen platform gives Qt a screen nobody sees, so the box really opens and stays. The
    // other runs in this test get the settings for no display.
    const pid_t box = testing_support::startProcess(
        VENDIX_EXECUTABLE, {f.root.string(), f.target.string(), "/packg=bad"}, out,
        {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + f.state.string()});
    ASSERT_GT(box, 0);
    // Its level is written before the box opens.
    for (int i = 0; i < 600 && readFile(f.target / "one.txt") != "bad one"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // one.txt is written before the copy that fails, so seeing it does not yet mean that the box
    // is up. This allows a moment for the failure and the box.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto history = f.run({"--history", f.target.string()});
    EXPECT_EQ(history.status, 0) << history.errors;
    EXPECT_NE(history.output.find("bad from "), std::string::npos) << history.output;
    // Succeeds only if the run with the open box no longer holds the target, since an install
    // waits for another one that does.
    const auto second = f.install("good");
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(readFile(f.target / "two.txt"), "good two");
    int status = 0;
    // With WNOHANG, 0 means that the process is still running. Had it ended by now, the history
    // and the second install would have proved nothing about an open box.
    EXPECT_EQ(::waitpid(box, &status, WNOHANG), 0) << "the box was still open meanwhile";
    ::kill(box, SIGKILL);
    ::waitpid(box, &status, 0);
}

TEST(WayBack, AStateDirectoryThatFillsUpKeepsAWayBackThatSaysWhatItMissed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    constexpr int kFiles = 200;
    // What is left of the state directory's disk when the second install starts.
    for (const std::size_t room : {std::size_t{0}, std::size_t{24} << 10, std::size_t{160} << 10,
                                   std::size_t{400} << 10, std::size_t{2} << 20}) {
        // The second install needs to keep 200 files of 4096 bytes, that is 800 KiB. Of the five
        // amounts of room only the last, 2 MiB, is enough; the others run out at different points.
        SCOPED_TRACE(room);
        Fixture f;
        stdfs::create_directories(f.state);
        if (::mount("tmpfs", f.state.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        struct Unmount {
            stdfs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{f.state};
        std::string a = "", b = "";
        std::vector<std::pair<std::string, std::string>> aFiles, bFiles;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(1000 + i);
            a += "+" + name + "\n";
            aFiles.emplace_back(name, std::string(4096, 'a'));
            bFiles.emplace_back(name, std::string(4096, 'b'));
        }
        f.profile("a", a, aFiles);
        f.profile("b", a, bFiles);
        // Told from a's by their time too, as files written at another moment are.
        for (const auto& file : bFiles) setTime(f.root / "b" / file.first, 1600000000);
        ASSERT_EQ(f.run({f.root.string(), f.target.string(), "/packg=a"}).status, 0);
        const Snapshot afterA = f.snapshot();
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(f.state.c_str(), &fs), 0);
        const std::size_t free = fs.f_bavail * fs.f_bsize;
        // Takes all but about `room` bytes of what is free, and nothing if less than that is left.
        writeFile(f.state / "filler", std::string(free > room ? free - room : 0, 'x'));

        const auto second = f.run({f.root.string(), f.target.string(), "/packg=b"});
        EXPECT_EQ(second.status, 0) << second.errors;
        const bool unkept = second.errors.find("vendix: no way back kept for ") == 0;
        // A full state directory must never fail the install itself: its status stays 0, and the
        // message appears in every case but the one with 2 MiB.
        EXPECT_EQ(unkept, room < (std::size_t{2} << 20)) << second.errors;
        const auto history = f.run({"--history", f.target.string()});
        // Even without room for all the copies, the level must be closed properly, or the history
        // would take the install for one that was cut off.
        EXPECT_EQ(history.output.find("did not end"), std::string::npos) << history.output;
        const bool levelKept = history.output.find(" b from ") != std::string::npos;
        if (!levelKept) {
            // Not even the level found room: the undo meets files the install
            // before did not leave, and changes nothing.
            const auto refused = f.undo();
            EXPECT_EQ(refused.status, 5) << refused.errors;
            continue;
        }
        // The history marks the level as incomplete exactly when the install said that it could
        // not keep everything.
        EXPECT_EQ(history.output.find("incomplete: ") != std::string::npos, unkept) << history.output;

        const auto undone = f.undo();
        EXPECT_EQ(undone.status, 0) << undone.errors;
        // Each file is a's again, or named as not kept and b's still.
        std::size_t putBack = 0, named = 0;
        for (const auto& [name, bytes] : aFiles) {
            const std::string now = readFile(f.target / name);
            const bool said = undone.errors.find((f.target / name).string() + ": not kept at the install, left as it is\n") !=
                              std::string::npos;
            // A file has to be in one of two states: a's bytes and no message, or b's bytes and a
            // message naming it. A file put back yet named, or left without a word, is a failure.
            if (now == bytes && !said) ++putBack;
            else if (now == std::string(4096, 'b') && said) ++named;
            else ADD_FAILURE() << name << " neither put back nor named";
        }
        EXPECT_EQ(putBack + named, std::size_t{kFiles});
        EXPECT_EQ(named > 0, unkept);
        // The summary must agree with what was found on disk: files put back count as changed and
        // replaced, those left count as kept.
        EXPECT_NE(undone.output.find("summary: " + std::to_string(putBack) + " to change; 0 delete, " +
                                     std::to_string(named) + " keep, " + std::to_string(putBack) + " replace, "),
                  std::string::npos)
            << undone.output;
        if (!unkept) {
            EXPECT_EQ(f.snapshot(), afterA);
        }
    }
}

TEST(WayBack, ARunThatMustWaitForAnotherOneWaitsAndOnlyTheWayBackModesSaySo)
{
    Fixture f;
    f.profile("p", "+one.txt\n", {{"one.txt", "one"}});
    ASSERT_EQ(f.install("p").status, 0);
    // Found by its name anywhere in the state directory. The install above is there to make it,
    // and the assertion stops the test if there is none.
    std::string lock;
    for (const auto& entry : stdfs::recursive_directory_iterator(f.state))
        if (entry.path().filename() == "lock") lock = entry.path().string();
    ASSERT_FALSE(lock.empty());
    const std::string said = "vendix: waiting for the install or undo running in " + f.target.string() + "\n";
    for (const bool wayBack : {true, false}) {
        SCOPED_TRACE(wayBack);
        // Another run holds the target for a moment.
        const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // Let go of once the way back's mode has said that it waits (an
        // install says nothing: a moment, then).
        const std::string errors = f.temp / "waiting.txt";
        // Releases the lock from a second thread, because this one is blocked waiting for the
        // process. For --history it looks for the message for up to 30 seconds; for the install it
        // always waits about 0.6. The references it holds are good only until the join below.
        std::thread letGo([&, held] {
            for (int i = 0; i < 600 && (!wayBack || readFile(errors).empty()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(wayBack ? 50 : 1));
            ::close(held);
        });
        std::vector<std::string> arguments = {"--history", f.target.string()};
        if (!wayBack) arguments = {f.root.string(), f.target.string(), f.record.string(), "/packg=p"};
        std::vector<std::string> settings = {"XDG_STATE_HOME=" + f.state.string()};
        for (const std::string& s : testing_support::kNoDisplay) settings.push_back(s);
        const int status = testing_support::waitProcess(
            testing_support::startProcess(VENDIX_EXECUTABLE, arguments, f.temp / "out.txt", errors, settings));
        letGo.join();
        EXPECT_EQ(status, 0) << readFile(errors);
        EXPECT_EQ(readFile(errors), wayBack ? said : "");
    }
}

TEST(WayBack, AFileTheInstallWroteInPlaceIsPutBackInPlace)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may make a directory immutable";
    // The new file of the same size as the old one, of another time and of the same.
    for (const std::int64_t newTime : {std::int64_t{1600000000}, std::int64_t{1000000000}}) {
        SCOPED_TRACE(newTime);
        Fixture f;
        // Old and new settings are both twelve bytes, so in the round with equal times neither
        // size nor time shows that the install wrote the file.
        f.profile("p", "+settings.ini\n", {{"settings.ini", "new settings"}});
        setTime(f.root / "p/settings.ini", newTime);
        writeFile(f.target / "settings.ini", "old settings");
        setTime(f.target / "settings.ini", 1000000000);
        const Snapshot original = f.snapshot();
        // A directory that refuses new entries, even to root.
        const int dir = ::open(f.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        int flags = 0;
        if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_IMMUTABLE_FL, ::ioctl(dir, FS_IOC_SETFLAGS, &flags)) != 0) {
            ::close(dir);
            GTEST_SKIP() << "this file system keeps no immutable flag";
        }
        const auto installed = f.run({f.root.string(), f.target.string(), "/packg=p"});
        const std::string written = readFile(f.target / "settings.ini");
        const auto preview = f.undo({"--preview"});
        const auto undone = f.undo();
        // The flag is cleared before the results are checked, as the scratch directory could not
        // be removed with it set. That is why the runs above only store what they found.
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(dir, FS_IOC_SETFLAGS, &flags);
        ::close(dir);
        EXPECT_EQ(installed.status, 0) << installed.errors;
        EXPECT_EQ(written, "new settings");
        const std::string step = "replace " + (f.target / "settings.ini").string() + "\n";
        EXPECT_TRUE(preview.output.starts_with(step)) << preview.output;
        EXPECT_EQ(undone.status, 0) << undone.errors;
        EXPECT_TRUE(undone.output.starts_with(step)) << undone.output;
        // Writing in place must also give back the old time and mode, not only the bytes.
        EXPECT_EQ(f.snapshot(), original);
    }
}

// As a user who may not make the state directory, the line says why, in
// the user's own words of the system: a home that is not there, a directory
// that refuses.
TEST(WayBack, AStateDirectoryThatCannotBeMadeSaysItsRealCause)
{
    constexpr char kSetpriv[] = "/usr/bin/setpriv";
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs root to run as nobody";
    Fixture f;
    f.profile("p", "+one.txt\n", {{"one.txt", "one"}});
    // Left at read and search only, and passed over by the loop below, which opens the rest of the
    // tree so that nobody can read the profile and write the target.
    const stdfs::path refusing = f.temp.path() / "refusing";
    stdfs::create_directories(refusing);
    ::chmod(refusing.c_str(), 0555);
    stdfs::permissions(f.temp.path(), stdfs::perms::all);
    for (const auto& entry : stdfs::recursive_directory_iterator(f.temp.path()))
        if (!entry.is_symlink() && entry.path() != refusing)
            stdfs::permissions(entry.path(), stdfs::perms::all, stdfs::perm_options::add);
    const struct {
        std::string setting, cause;
    } cases[] = {
        {"HOME=/nonexistent", "no home directory: /nonexistent does not exist"},
        {"XDG_STATE_HOME=" + refusing.string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string out = f.temp / "out.txt", err = f.temp / "err.txt";
        // env -i empties the environment, so HOME or XDG_STATE_HOME of the user running the tests
        // cannot decide where the state goes: the case's one setting does.
        const int status = testing_support::waitProcess(testing_support::startProcess(
            kSetpriv,
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", c.setting,
             VENDIX_EXECUTABLE, f.root.string(), f.target.string(), "/packg=p"},
            out, err, testing_support::kNoDisplay));
        EXPECT_EQ(status, 0) << readFile(err);
        EXPECT_EQ(readFile(err), "vendix: no way back kept for " + f.target.string() + ": " + c.cause + "\n");
        EXPECT_EQ(readFile(f.target / "one.txt"), "one");
        // Removed so that the next case has to install the file itself and cannot pass on the one
        // left by this case.
        stdfs::remove(f.target / "one.txt");
    }
}

// The install log: what a run did, in the words its preview used, with the
// summary counting what was done.
std::string asDone(std::string preview)
{
    // Turns "summary: 5 to change; 5 delete" into "summary: 5 changed; 5 delete". Searching from
    // the last summary keeps a file name with the same words from being altered, and 12 is the
    // length of " to change; ". An output without a summary comes back as it is.
    const auto at = preview.rfind("summary: ");
    if (at != std::string::npos) preview.replace(preview.find(" to change; ", at), 12, " changed; ");
    return preview;
}

TEST(InstallLog, AnInstallAndAnUndoLogWhatTheirPreviewsSaid)
{
    Fixture f;
    twoProfiles(f);
    f.profile("stops", "+shared.txt\n+missing.txt\n+never.txt\n", {{"shared.txt", "stops' shared"}, {"never.txt", "n"}});
    const stdfs::path log = f.temp.path() / "install.log";
    const auto preview = [&](const std::string& profile) {
        return f.run({"--preview", f.root.string(), f.target.string(), profile, f.record.string()}).output;
    };
    const auto installLogged = [&](const std::string& profile, const std::string& to) {
        return f.run({f.root.string(), f.target.string(), f.record.string(), "/packg=" + profile}, {"VENDIX_LOG=" + to});
    };
    // New files, replaced ones and a directory made; then all in place; then
    // another profile over it, to standard output; then a stop.
    const struct {
        const char* profile;
        bool toStandardOutput;
        int status;
    } installs[] = {{"a", false, 0}, {"a", true, 0}, {"b", false, 0}, {"stops", true, 4}};
    for (const auto& c : installs) {
        SCOPED_TRACE(c.profile);
        // Has to be taken right before its install, since the same preview afterwards would call
        // the files the same.
        const std::string expected = asDone(preview(c.profile));
        const auto run = installLogged(c.profile, c.toStandardOutput ? "-" : log.string());
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(c.toStandardOutput ? run.output : readFile(log), expected);
        if (!c.toStandardOutput) {
            EXPECT_EQ(run.output, "") << "a log to a file leaves standard output as it was";
        }
    }
    // The log now holds b's install alone, as the last run went to standard output and each run
    // writes the file anew. Its mkdir is the one for lang.
    EXPECT_NE(readFile(log).find("\nmkdir   "), std::string::npos);

    // The undo of the stop, of b to a file (its standard output as without a
    // log), then of a to standard output.
    for (const bool toStandardOutput : {false, false, true}) {
        const std::string expected = asDone(f.undo({"--preview"}).output);
        const auto undone = f.run({"--undo", f.target.string()}, {"VENDIX_LOG=" + (toStandardOutput ? "-" : log.string())});
        EXPECT_EQ(undone.status, 0) << undone.errors;
        if (toStandardOutput) {
            EXPECT_EQ(undone.output, expected);
        } else {
            EXPECT_EQ(readFile(log), expected);
            // An undo prints its steps even without a log, and sending the log to a file must not
            // silence that.
            EXPECT_NE(undone.output.find("\nsummary: "), std::string::npos) << undone.output;
        }
    }
}

TEST(InstallLog, ALogThatCannotBeOpenedStopsTheRunBeforeItsFirstStep)
{
    Fixture f;
    twoProfiles(f);
    const Snapshot original = f.snapshot();
    // Two ways in which opening fails: the path is a directory, or the directory it should lie in
    // does not exist.
    const struct {
        std::string log, cause;
    } cases[] = {
        {f.temp.str(), "Is a directory"},
        {(f.temp.path() / "nosuch/install.log").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const std::string said = "vendix: cannot write the log " + c.log + ": " + c.cause + "\n";
        const auto install =
            f.run({f.root.string(), f.target.string(), f.record.string(), "/packg=a"}, {"VENDIX_LOG=" + c.log});
        EXPECT_EQ(install.status, 6);
        EXPECT_EQ(install.errors, said);
        EXPECT_EQ(f.snapshot(), original);
        // Status 1 means that no level exists, so the log is tried before anything is written to
        // the state directory, not only before the target is touched.
        EXPECT_EQ(f.run({"--history", f.target.string()}).status, 1) << "no level was begun";
    }
    ASSERT_EQ(f.install("a").status, 0);
    const Snapshot installed = f.snapshot();
    for (const auto& c : cases) {
        const auto undo = f.run({"--undo", f.target.string()}, {"VENDIX_LOG=" + c.log});
        EXPECT_EQ(undo.status, 6);
        EXPECT_EQ(undo.errors, "vendix: cannot write the log " + c.log + ": " + c.cause + "\n");
        EXPECT_EQ(f.snapshot(), installed);
    }
    // A log that fills up: the install goes on, says so once, and its status tells the script.
    const auto full = f.run({f.root.string(), f.target.string(), f.record.string(), "/packg=b"}, {"VENDIX_LOG=/dev/full"});
    EXPECT_EQ(full.status, 6);
    EXPECT_EQ(full.errors, "vendix: cannot write the log /dev/full: No space left on device\n");
    EXPECT_EQ(readFile(f.target / "lang/b.txt"), "B");
}

}  // namespace

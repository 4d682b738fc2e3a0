// vendix --check, run as a profile author or a CI job runs it: one small
// profiles root per finding, and the whole output compared.

#include "../support/odd_files.h"
#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using testing_support::plant;
using testing_support::readFile;
using testing_support::replaced;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using Outcome = testing_support::SeparateOutcome;

// `scratch` is also the directory that holds the profiles. Nothing may be left behind in it: one
// test compares the whole of it before and after two runs.
Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch)
{
    return testing_support::runProcessApart(VENDIX_EXECUTABLE, arguments, scratch.str());
}

// Every entry below `dir` with its kind, size and modification time.
std::map<std::string, std::string> snapshot(const stdfs::path& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
        // symlink_status looks at the entry itself, so a link is recorded as a link and not as
        // what it points to.
        const auto status = entry.symlink_status();
        std::string facts = std::to_string(static_cast<int>(status.type()));
        // Size and time are taken of regular files: file_size reports an error for a FIFO.
        // Directories go in by kind alone, so a changed directory time does not count as a change.
        if (entry.is_regular_file())
            facts += " " + std::to_string(entry.file_size()) + " " +
                     std::to_string(entry.last_write_time().time_since_epoch().count());
        entries[stdfs::relative(entry.path(), dir).string()] = facts;
    }
    return entries;
}

// `temp` comes first because the two paths are built from it, and members are initialised in the
// order they are declared.
struct Fixture {
    TempDir temp;
    stdfs::path root = temp.path() / "profiles";
    stdfs::path target = temp.path() / "target";
    Fixture()
    {
        stdfs::create_directories(root);
        stdfs::create_directories(target);
    }
};

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below the root; "/" at the end: a directory
    std::vector<std::pair<std::string, std::string>> targetFiles;
    // Whether the target is passed at all. Findings about what lies in the target appear only in
    // cases that pass it.
    bool withTarget;
    // Both words are replaced wherever they occur, so no file name in a case may contain them.
    std::string expected;  // ROOT and TARGET stand for the two directories
    // 1 as soon as there is one error; warnings and notes alone give 0.
    int status;
};

// A missing source is an error for '+', which must be copied, but a note for '*'. A directory as
// source is an error for both. Notes are not counted in the summary line. Findings follow the
// lines of the config; one about the config as a whole comes before them, one about the root after
// them. Where a line has several, that on the repeat or the drive letter comes before that on the
// source.
TEST(Check, OneRootPerFinding)
{
    const Case cases[] = {
        {"a sound profile", {{"ok/config", "=Ok\n+a.txt\n*b.txt\n-c.txt\n"}, {"ok/a.txt", "a"}, {"ok/b.txt", "b"}},
         {}, true, "1 profile, 0 errors, 0 warnings\n", 0},
        {"a + source that does not exist", {{"p/config", "=P\n; remark\n+missing.txt\n"}}, {}, false,
         "ROOT/p/config:3: error: source 'ROOT/p/missing.txt' does not exist; the install would stop here\n"
         "1 profile, 1 error, 0 warnings\n",
         1},
        {"a + source that is a directory", {{"p/config", "=P\n+dir\n"}, {"p/dir/", ""}}, {}, false,
         "ROOT/p/config:2: error: source 'ROOT/p/dir' is a directory, not a regular file; the install would stop "
         "here\n1 profile, 1 error, 0 warnings\n",
         1},
        {"a * source that is a directory", {{"p/config", "=P\n*dir\\\n"}, {"p/dir/", ""}}, {}, false,
         "ROOT/p/config:2: error: source 'ROOT/p/dir/' is a directory, not a regular file; the install would stop "
         "here\n1 profile, 1 error, 0 warnings\n",
         1},
        {"a * source that does not exist", {{"p/config", "=P\r\n*absent.ini\r\n"}}, {}, false,
         "ROOT/p/config:2: note: source 'ROOT/p/absent.ini' does not exist; the install passes over it\n"
         "1 profile, 0 errors, 0 warnings\n",
         0},
        {"a destination two missing levels down", {{"p/config", "=P\n+a\\b\\c.txt\n"}, {"p/a/b/c.txt", "c"}}, {},
         true,
         "ROOT/p/config:2: error: directory 'TARGET/a/b' cannot be created, as the directory above it does not exist "
         "either (only one missing level is created); the install would stop here\n"
         "1 profile, 1 error, 0 warnings\n",
         1},
        {"a level that an earlier entry creates counts as there",
         {{"p/config", "=P\n+a\\x.txt\n*a\\b\\c.txt\n"}, {"p/a/x.txt", "x"}, {"p/a/b/c.txt", "c"}}, {}, true,
         "1 profile, 0 errors, 0 warnings\n", 0},
        {"a destination that is a directory", {{"p/config", "=P\n+d.txt\n"}, {"p/d.txt", "d"}}, {{"d.txt/", ""}},
         true,
         "ROOT/p/config:2: error: destination 'TARGET/d.txt' is a directory; the install would stop here\n"
         "1 profile, 1 error, 0 warnings\n",
         1},
        {"a destination whose directory is a file", {{"p/config", "=P\n+f\\x.txt\n"}, {"p/f/x.txt", "x"}},
         {{"f", "a file"}}, true,
         "ROOT/p/config:2: error: 'TARGET/f' is no directory, so 'TARGET/f/x.txt' cannot be written; the install "
         "would stop here\n1 profile, 1 error, 0 warnings\n",
         1},
        {"a config without a name line", {{"p/config", "+a.txt\n=\n"}}, {}, false,
         "ROOT/p/config: warning: no name line ('=NAME'): the directory is no profile\n"
         "ROOT: warning: no profile here: vendix would end at once\n0 profiles, 0 errors, 2 warnings\n",
         0},
        {"a directory without config", {{"ok/config", "=Ok\n"}, {"plain/", ""}}, {}, false,
         "ROOT/plain: warning: no config file: the directory is no profile\n1 profile, 0 errors, 1 warning\n", 0},
        {"a config that is a directory", {{"ok/config", "=Ok\n"}, {"q/config/", ""}}, {}, false,
         "ROOT/q/config: warning: is a directory, not a regular file: the directory is no profile\n"
         "1 profile, 0 errors, 1 warning\n",
         0},
        {"two profiles with one display name", {{"a/config", "=Same\n"}, {"b/config", "; b\n=Same\n"}}, {}, false,
         "ROOT/b/config:2: warning: display name 'Same' is already that of ROOT/a/config:1\n"
         "2 profiles, 0 errors, 1 warning\n",
         0},
        {"a repeated display name among the other findings of its config",
         {{"a/config", "=\xC8" "esky\n"}, {"b/config", " +x\n=\xC8" "esky\n+missing.txt\n"}}, {}, false,
         "ROOT/a/config:1: note: display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, "
         "'\xC4\x8C" "esky'\n"
         "ROOT/b/config:1: warning: line begins with a blank before '+', so it is ignored\n"
         "ROOT/b/config:2: warning: display name '\xC4\x8C" "esky' is already that of ROOT/a/config:1\n"
         "ROOT/b/config:2: note: display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, "
         "'\xC4\x8C" "esky'\n"
         "ROOT/b/config:3: error: source 'ROOT/b/missing.txt' does not exist; the install would stop here\n"
         "2 profiles, 1 error, 2 warnings\n",
         1},
        {"one file in both + and *, and twice in one list",
         {{"p/config", "=P\n*x.txt\n+x.txt\n-old\n-old\n+sub/y\n+sub\\y\n"}, {"p/x.txt", "x"}, {"p/sub/y", "y"}}, {},
         false,
         "ROOT/p/config:3: warning: 'x.txt' is listed with both '+' and '*': first on line 2\n"
         "ROOT/p/config:5: warning: 'old' is listed twice with '-': first on line 4\n"
         "ROOT/p/config:7: warning: 'sub\\y' is listed twice with '+': first on line 6\n"
         "1 profile, 0 errors, 3 warnings\n",
         0},
        {"each repeat names the first, however spelt; a delete is no repeat of a copy",
         {{"p/config", "=P\n-a\n+a\\b\n*a/b\n+a\\\\b\n-a\n"}}, {}, false,
         "ROOT/p/config:3: error: source 'ROOT/p/a/b' does not exist; the install would stop here\n"
         "ROOT/p/config:4: warning: 'a/b' is listed with both '+' and '*': first on line 3\n"
         "ROOT/p/config:4: note: source 'ROOT/p/a/b' does not exist; the install passes over it\n"
         "ROOT/p/config:5: warning: 'a\\\\b' is listed twice with '+': first on line 3\n"
         "ROOT/p/config:5: error: source 'ROOT/p/a/b' does not exist; the install would stop here\n"
         "ROOT/p/config:6: warning: 'a' is listed twice with '-': first on line 2\n"
         "1 profile, 2 errors, 3 warnings\n",
         1},
        {"an entry that climbs above the target",
         {{"p/config", "=P\n+a\\..\\..\\up.txt\n+a\\..\\in.txt\n-..\\old.txt\n"},
          {"p/a/", ""}, {"up.txt", "u"}, {"p/in.txt", "i"}}, {}, false,
         "ROOT/p/config:2: error: 'a\\..\\..\\up.txt' climbs above the target directory with '..'; the install "
         "would stop here\n"
         "ROOT/p/config:4: error: '..\\old.txt' climbs above the target directory with '..'; the install passes "
         "over it\n"
         "1 profile, 2 errors, 0 warnings\n",
         1},
        {"an entry with a drive letter", {{"p/config", "=P\n*C:\\boot.ini\n"}}, {}, false,
         "ROOT/p/config:2: warning: 'C:\\boot.ini' holds a drive letter, yet it is joined to the profile and target "
         "directories\nROOT/p/config:2: note: source 'ROOT/p/C:/boot.ini' does not exist; the install passes over "
         "it\n1 profile, 0 errors, 1 warning\n",
         0},
        {"lines that begin with a blank, a tab or a byte-order mark",
         {{"p/config", "\xEF\xBB\xBF=Bom\n=P\n +a.txt\n\t\t-b.txt\n ; a remark\n \n"}}, {}, false,
         "ROOT/p/config:1: warning: line begins with a byte-order mark before '=', so it is ignored\n"
         "ROOT/p/config:3: warning: line begins with a blank before '+', so it is ignored\n"
         "ROOT/p/config:4: warning: line begins with a tab before '-', so it is ignored\n"
         "1 profile, 0 errors, 3 warnings\n",
         0},
        {"a byte-order mark that costs the profile", {{"p/config", "\xEF\xBB\xBF=Bom\n"}}, {}, false,
         "ROOT/p/config: warning: no name line ('=NAME'): the directory is no profile\n"
         "ROOT/p/config:1: warning: line begins with a byte-order mark before '=', so it is ignored\n"
         "ROOT: warning: no profile here: vendix would end at once\n0 profiles, 0 errors, 3 warnings\n",
         0},
        {"a name vendix cannot address", {{"ok/config", "=Ok\n"}, {"back\\slash/config", "=Back\n"}}, {}, false,
         "ROOT/back\\slash: warning: its name holds a backslash, a CR or an LF, which vendix cannot address: it is "
         "no profile\n1 profile, 0 errors, 1 warning\n",
         0},
        {"a display name in Windows-1250", {{"p/config", "=\xC8" "esky\n"}, {"u/config", "=\xC4\x8C" "esky\n"}},
         {}, false,
         "ROOT/p/config:1: note: display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, "
         "'\xC4\x8C" "esky'\n2 profiles, 0 errors, 0 warnings\n"
         "", 0},
    };
    for (const Case& c : cases) {
        // A fresh pair of directories per case keeps the files of one from reaching the next.
        Fixture f;
        plant(f.root, c.files);
        plant(f.target, c.targetFiles);
        std::vector<std::string> arguments = {"--check", f.root.string()};
        if (c.withTarget) arguments.push_back(f.target.string());
        const Outcome run = runVendix(arguments, f.temp);
        const std::string expected =
            replaced(replaced(c.expected, "ROOT", f.root.string()), "TARGET", f.target.string());
        EXPECT_EQ(run.output, expected) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what;
        // Findings are the result asked for, so they go to standard output, and standard error
        // stays empty even when the status is 1.
        EXPECT_EQ(run.errors, "") << c.what;
    }
}

// Catalogue order takes no account of case here: a comes before B, although B has the smaller
// character code (0x42 against 0x61). _c has no finding and shows only in the count of 3.
TEST(Check, FindingsOfManyProfilesComeInCatalogueOrder)
{
    Fixture f;
    plant(f.root, {{"B/config", "=B\n+x\n"}, {"a/config", "=A\n+y\n"}, {"_c/config", "=C\n"}});
    const Outcome run = runVendix({"--check", f.root.string()}, f.temp);
    const std::string root = f.root.string();
    EXPECT_EQ(run.output, root + "/a/config:2: error: source '" + root +
                              "/a/y' does not exist; the install would stop here\n" + root +
                              "/B/config:2: error: source '" + root +
                              "/B/x' does not exist; the install would stop here\n3 profiles, 2 errors, 0 warnings\n");
    EXPECT_EQ(run.status, 1);
}

// Large and small profiles side by side, so that a report of a later one is
// ready before that of an earlier one, and a repeated name far from its first.
TEST(Check, ManyProfilesOfUnevenSizeAreReportedInCatalogueOrder)
{
    Fixture f;
    const std::string root = f.root.string();
    std::string expected;
    int errors = 0;
    for (int i = 0; i < 300; ++i) {
        // Padded to three digits so that order by name is order by number; p299 and its terminator
        // take 5 of the 8 bytes.
        char dir[8];
        std::snprintf(dir, sizeof dir, "p%03d", i);
        const std::string config = root + "/" + dir + "/config";
        // p150 repeats the name of p003, 147 profiles earlier.
        const int name = i == 150 ? 3 : i;
        std::string text = "=Name " + std::to_string(name) + "\n";
        if (i == 150)
            expected += config + ":1: warning: display name 'Name 3' is already that of " + root + "/p003/config:1\n";
        // Every tenth profile is large: 30 with 200 entries and 270 with one make 6270 errors.
        const int entries = i % 10 == 0 ? 200 : 1;
        errors += entries;
        for (int e = 0; e < entries; ++e) {
            text += "+m" + std::to_string(e) + "\n";
            expected += config + ":" + std::to_string(e + 2) + ": error: source '" + root + "/" + dir + "/m" +
                        std::to_string(e) + "' does not exist; the install would stop here\n";
        }
        writeFile(f.root / dir / "config", text);
    }
    // The profile with the repeated name still counts as one of the 300; its warning is the single
    // one.
    expected += "300 profiles, " + std::to_string(errors) + " errors, 1 warning\n";
    const Outcome run = runVendix({"--check", root}, f.temp);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 1);
}

// Both modes only look. The profile holds a delete, copies and a FIFO, so an install that was
// really carried out would leave a trace in the target.
TEST(Check, ReadingChangesNothingAndOpensNoFifo)
{
    Fixture f;
    plant(f.root, {{"p/config", "=P\n-old.txt\n+sub\\a.txt\n*fifo\n+b.txt\n"}, {"p/sub/a.txt", "a"}, {"p/b.txt", "b"}});
    plant(f.target, {{"old.txt", "old"}, {"b.txt", "old b"}});
    // Made before the first snapshot, so that it is in both. Opening a FIFO to read waits for a
    // writer, so a check that opened it could hang.
    testing_support::WatchedFifo fifo(f.root / "p/fifo");
    const auto before = snapshot(f.temp.path());
    const Outcome check = runVendix({"--check", f.root.string(), f.target.string()}, f.temp);
    // The FIFO exists but is no regular file, the one thing here that the install would stop at:
    // the delete, the copy into one missing level and the copy of b.txt are in order.
    EXPECT_EQ(check.status, 1) << check.output;
    const Outcome preview = runVendix({"--preview", f.root.string(), f.target.string(), "p"}, f.temp);
    EXPECT_EQ(preview.status, 1) << preview.output;
    // Covers both runs: old.txt must still be there, sub must not have appeared in the target, and
    // no file may have a new size or time.
    EXPECT_EQ(snapshot(f.temp.path()), before);
    EXPECT_FALSE(fifo.wasOpened());
}

// Status 2 marks a request that could not be carried out, apart from the 1 of a check that found
// errors. Then there is nothing on standard output, just one line on standard error.
TEST(Check, AWrongRequestSaysSoOnOneLine)
{
    Fixture f;
    plant(f.root, {{"p/config", "=P\n"}});
    writeFile(f.temp / "afile", "x");
    const std::string root = f.root.string();
    const std::string target = f.target.string();
    // Not created; it stands for the root in some cases and for the target in others.
    const std::string missing = f.temp / "missing";
    // A profile directory is matched by case, so P does not find p. An empty argument is taken as
    // a value: as a directory it is shown in quotes, as a profile name it leaves two blanks in the
    // message.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--check"}, "--check needs PROFILES-ROOT and at most a TARGET-DIR (see --help)"},
        {{"--check", root, target, "more"}, "--check needs PROFILES-ROOT and at most a TARGET-DIR (see --help)"},
        {{"--check", missing}, missing + ": no such directory"},
        {{"--check", f.temp / "afile"}, f.temp / "afile" + ": not a directory"},
        {{"--check", ""}, "'': no such directory"},
        {{"--check", root, missing}, missing + ": no such directory"},
        {{"--preview", root, target}, "--preview needs PROFILES-ROOT, TARGET-DIR, PROFILE-DIR and at most a RECORD-FILE (see --help)"},
        {{"--preview", missing, target, "p"}, missing + ": no such directory"},
        {{"--preview", root, missing, "p"}, missing + ": no such directory"},
        {{"--preview", root, target, "P"}, "no profile directory named P in " + root},
        {{"--preview", root, target, ""}, "no profile directory named  in " + root},
    };
    for (const auto& c : cases) {
        const Outcome run = runVendix(c.arguments, f.temp);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.output, "") << c.error;
        // The prefix and the line feed are the same for all cases, so the table leaves them out.
        EXPECT_EQ(run.errors, "vendix: " + c.error + "\n");
    }
}

}  // namespace

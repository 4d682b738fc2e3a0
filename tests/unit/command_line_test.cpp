/*
 * Checks how the words of a command line become settings or a request. Forms drives a whole
 * InstallerApp through start(), with directories that hold no profile, so that start-up ends
 * before a dialog and the fields show how far the reading got. Requests calls readCommandLine
 * alone and compares its answer with an expected request. The last test puts a file where the root
 * directory belongs.
 */
#include "app/command_line.h"
#include "app/installer_app.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

// The four values an InstallerApp holds after start-up; an empty string stands for one that was
// empty, not given or not reached.
struct Fields {
    std::string root, target, packageFile, packageName;
};

// Takes the arguments through start-up and copies out what the app kept. The first word is the
// program's own name, as in argv. Both checks apply to each command line, also where a path is
// missing: start-up must refuse to go on and leave the same exit status.
Fields start(const std::vector<std::string>& arguments)
{
    InstallerApp app;
    app.setCommandLine(arguments);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.exitStatus(), EXIT_NO_DIALOG);  // these roots hold no profile
    return {app.getProfilesRoot(), app.getTargetDir(), app.getPackageFile(), app.getPackageName()};
}

TEST(CommandLine, Forms)
{
    TempDir temp;
    const std::string root = temp.str();
    // Root and target are the same empty directory: both exist, so their tests pass, and there is
    // no profile to open a dialog for.
    const std::string target = temp.str();
    const std::string missing = temp / "missing";
    // `expected` also shows the order of reading: root, then target, then the rest. Behind the
    // target words may repeat, and the last of each kind counts: /packg=One, a.ini, /packg=Two,
    // b.ini leave b.ini and Two. A word without the exact prefix is a record file, so x/packg=Z,
    // the last of three such words, ends up as the file.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        Fields expected;
    } cases[] = {
        {"no arguments", {"vendix"}, {"", "", "", ""}},
        {"root only", {"vendix", root}, {root, "", "", ""}},
        {"both paths", {"vendix", root, target}, {root, target, "", ""}},
        {"record file", {"vendix", root, target, "rec.ini"}, {root, target, "rec.ini", ""}},
        {"package name", {"vendix", root, target, "/packg=Prof"}, {root, target, "", "Prof"}},
        {"empty package name", {"vendix", root, target, "/packg="}, {root, target, "", ""}},
        {"the later of each wins",
         {"vendix", root, target, "/packg=One", "a.ini", "/packg=Two", "b.ini"}, {root, target, "b.ini", "Two"}},
        {"the prefix is exact and case-sensitive",
         {"vendix", root, target, "/PACKG=X", " /packg=Y", "x/packg=Z"}, {root, target, "x/packg=Z", ""}},
        {"the name keeps every byte after the prefix", {"vendix", root, target, "/packg=a=b /packg=c"},
         {root, target, "", "a=b /packg=c"}},
        {"a missing root ends start-up before the target is read", {"vendix", missing, target, "/packg=X"},
         {missing, "", "", ""}},
        {"a missing target ends start-up before the rest is read", {"vendix", root, missing, "/packg=X"},
         {root, missing, "", ""}},
        {"an empty root fails its test", {"vendix", "", target}, {"", "", "", ""}},
        {"an empty target fails its test", {"vendix", root, "", "rec.ini"}, {root, "", "", ""}},
        {"/packg= in position 1 is a path", {"vendix", "/packg=X", target}, {"/packg=X", "", "", ""}},
    };
    for (const auto& c : cases) {
        const Fields f = start(c.arguments);
        EXPECT_EQ(f.root, c.expected.root) << c.what;
        EXPECT_EQ(f.target, c.expected.target) << c.what;
        EXPECT_EQ(f.packageFile, c.expected.packageFile) << c.what;
        EXPECT_EQ(f.packageName, c.expected.packageName) << c.what;
    }
}

// Which mode a command line asks for, and with what; nothing is tested on the disk here.
TEST(CommandLine, Requests)
{
    // These texts are compared whole with the message in BadRequest, so a change of wording in the
    // program must be made here too.
    const std::string checkUsage = "--check needs PROFILES-ROOT and at most a TARGET-DIR (see --help)";
    const std::string previewUsage = "--preview needs PROFILES-ROOT, TARGET-DIR, PROFILE-DIR and at most a RECORD-FILE (see --help)";
    const std::string undoUsage = "--undo needs one TARGET-DIR, after --force or --preview if any (see --help)";
    // The two flags stand for --force and --preview in that order, whichever came first on the
    // line.
    const auto wayBack = [](WayBackRequest::Mode mode, std::string target, bool force, bool preview) {
        return WayBackRequest{mode, std::move(target), force, preview};
    };
    // Root and target are optional so that a path not given differs from an empty one: {"vendix"}
    // has no root, {"vendix", ""} has the root "".
    const auto install = [](std::optional<std::string> root, std::optional<std::string> target, std::string file,
                            std::string name) {
        return InstallRequest{std::move(root), std::move(target), std::move(file), std::move(name)};
    };
    // A word such as --check is a mode in position 1; further on it is a path or a record file.
    // --help, -h, --version and --choose must stand alone too, so "-h t" is an install from the
    // root -h. For --undo the last word is the target, which makes --undo --force an undo of a
    // target named --force, while a flag given twice is refused.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        Request expected;
    } cases[] = {
        {"nothing at all", {"vendix"}, install({}, {}, "", "")},
        {"an empty root is still given", {"vendix", ""}, install("", {}, "", "")},
        {"the install's four", {"vendix", "r", "t", "rec.ini", "/packg=p"}, install("r", "t", "rec.ini", "p")},
        {"/packg= at position 2 is the target", {"vendix", "r", "/packg=p"}, install("r", "/packg=p", "", "")},
        {"--help", {"vendix", "--help"}, HelpRequest{}},
        {"-h", {"vendix", "-h"}, HelpRequest{}},
        {"--version", {"vendix", "--version"}, VersionRequest{}},
        {"--choose", {"vendix", "--choose"}, ChooseRequest{}},
        {"a word with more after it is a path", {"vendix", "-h", "t"}, install("-h", "t", "", "")},
        {"--version with a record", {"vendix", "--version", "t", "rec"}, install("--version", "t", "rec", "")},
        {"a word after the root is a path", {"vendix", "r", "--choose"}, install("r", "--choose", "", "")},
        {"a word as the record", {"vendix", "r", "t", "--help"}, install("r", "t", "--help", "")},
        {"words are case-sensitive", {"vendix", "--Help"}, install("--Help", {}, "", "")},
        {"--check with a root", {"vendix", "--check", "r"}, CheckRequest{"r", {}}},
        {"--check with a root and a target", {"vendix", "--check", "r", "t"}, CheckRequest{"r", "t"}},
        {"--check with an empty root", {"vendix", "--check", ""}, CheckRequest{"", {}}},
        {"--check alone", {"vendix", "--check"}, BadRequest{checkUsage}},
        {"--check with three", {"vendix", "--check", "r", "t", "x"}, BadRequest{checkUsage}},
        {"--check after the root is the target", {"vendix", "r", "--check", "x"}, install("r", "--check", "x", "")},
        {"--preview with its three", {"vendix", "--preview", "r", "t", "p"}, PreviewRequest{"r", "t", "p", std::nullopt}},
        {"--preview with two", {"vendix", "--preview", "r", "t"}, BadRequest{previewUsage}},
        {"--preview with a record file", {"vendix", "--preview", "r", "t", "p", "rec.ini"},
         PreviewRequest{"r", "t", "p", "rec.ini"}},
        {"--preview with five", {"vendix", "--preview", "r", "t", "p", "rec.ini", "x"}, BadRequest{previewUsage}},
        {"--preview alone", {"vendix", "--preview"}, BadRequest{previewUsage}},
        {"--undo", {"vendix", "--undo", "t"}, wayBack(WayBackRequest::Mode::Undo, "t", false, false)},
        {"--undo --force --preview", {"vendix", "--undo", "--force", "--preview", "t"},
         wayBack(WayBackRequest::Mode::Undo, "t", true, true)},
        {"--undo --preview --force", {"vendix", "--undo", "--preview", "--force", "t"},
         wayBack(WayBackRequest::Mode::Undo, "t", true, true)},
        {"--undo of a target named --force", {"vendix", "--undo", "--force"},
         wayBack(WayBackRequest::Mode::Undo, "--force", false, false)},
        {"--undo alone", {"vendix", "--undo"}, BadRequest{undoUsage}},
        {"--undo with two targets", {"vendix", "--undo", "t", "u"}, BadRequest{undoUsage}},
        {"--undo with a flag twice", {"vendix", "--undo", "--force", "--force", "t"}, BadRequest{undoUsage}},
        {"--history", {"vendix", "--history", "t"}, wayBack(WayBackRequest::Mode::History, "t", false, false)},
        {"--history takes no flag", {"vendix", "--history", "--force", "t"},
         BadRequest{"--history needs one TARGET-DIR (see --help)"}},
        {"--forget", {"vendix", "--forget", "t"}, wayBack(WayBackRequest::Mode::Forget, "t", false, false)},
        {"--forget alone", {"vendix", "--forget"}, BadRequest{"--forget needs one TARGET-DIR (see --help)"}},
        {"--undo after the root is the target", {"vendix", "r", "--undo"}, install("r", "--undo", "", "")},
    };
    for (const auto& c : cases) EXPECT_TRUE(readCommandLine(c.arguments) == c.expected) << c.what;
}

TEST(CommandLine, AFileAsRootPassesTheTestAndGivesNoCatalogue)
{
    TempDir temp;
    testing_support::writeFile(temp / "file", "=x\n");
    const Fields f = start({"vendix", temp / "file", temp.str(), "rec.ini"});
    // Start-up takes the record file after the tests of root and target, so a value here shows
    // that a plain file passed the root's test. start() has checked that no dialog followed.
    EXPECT_EQ(f.packageFile, "rec.ini");
}

}  // namespace

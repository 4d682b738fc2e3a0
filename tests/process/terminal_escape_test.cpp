// Bytes from profiles and the command line never drive the terminal: a path,
// name or entry that holds a control byte is shown quoted, so that every
// finding, step and message stays one line and says what the bytes are.

#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::string_literals;
using testing_support::entriesOf;
using testing_support::plant;
using testing_support::readFile;
using testing_support::replaced;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using Outcome = testing_support::SeparateOutcome;

// Sets the terminal window's title when printed raw.
const std::string kTitle = "\x1B]0;pwned\x07";
// The same bytes as they must appear between quotes: each control byte as a backslash and three
// octal digits, ESC as \033 and BEL as \007, the printable rest unchanged. It carries no quotes of
// its own, because the cases set it into longer paths and names that are quoted as a whole.
const std::string kTitleShown = "\\033]0;pwned\\007";

// The executable is a parameter because vendix puts the name it was started by in front of its
// messages: one test starts it through a link whose name holds an escape sequence. The scratch
// directory is handed on as a string for the run.
Outcome runVendix(const std::string& executable, const std::vector<std::string>& arguments, const TempDir& scratch)
{
    return testing_support::runProcessApart(executable, arguments, scratch.str());
}

// Compares the whole output of --check, so a raw control byte, a finding broken over two lines or
// an extra finding fails as surely as a wrong text. A path without control bytes has to stay
// unquoted, which the many plain ROOT/p/config prefixes pin down.
TEST(TerminalEscape, EachCheckFindingIsOneLine)
{
    const struct {
        const char* what;
        // Paths beneath the profiles root with the bytes to write there. Both are std::string so
        // that a NUL can be part of them; a literal holding one needs the s suffix, or it ends at
        // the NUL.
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;  // ROOT stands for the profiles root
        // 1 where the expected summary counts an error, 0 where it has only warnings and notes.
        int status;
    } cases[] = {
        {"an ESC sequence in an entry", {{"p/config", "=P\n+a" + kTitle + ".txt\n"}},
         "ROOT/p/config:2: error: source \"ROOT/p/a" + kTitleShown +
             ".txt\" does not exist; the install would stop here\n1 profile, 1 error, 0 warnings\n",
         1},
        {"an ESC sequence in the profile directory's name, at the start of each finding",
         {{"e\x1B[2J/config", "=E\n+gone\n"}},
         "\"ROOT/e\\033[2J/config\":2: error: source \"ROOT/e\\033[2J/gone\" does not exist; the install would "
         "stop here\n1 profile, 1 error, 0 warnings\n",
         1},
        {"an LF in a directory name", {{"l\nf/config", "=L\n"}, {"ok/config", "=Ok\n"}},
         "\"ROOT/l\\012f\": warning: its name holds a backslash, a CR or an LF, which vendix cannot address: it is "
         "no profile\n1 profile, 0 errors, 1 warning\n",
         0},
        // The file without the CR is there, and the CR would hide that the name is another.
        {"a CR left at an entry's end by CR CR LF", {{"p/config", "=P\r\n+a file.txt\r\r\n"}, {"p/a file.txt", "a"}},
         "ROOT/p/config:2: warning: \"a file.txt\\015\" ends in a CR, which is part of the file name\n"
         "ROOT/p/config:2: error: source \"ROOT/p/a file.txt\\015\" does not exist; the install would stop here\n"
         "1 profile, 1 error, 1 warning\n",
         1},
        {"a NUL inside an entry", {{"p/config", "=P\n+a\0b.txt\n"s}, {"p/a", "a"}},
         "ROOT/p/config:2: warning: \"a\\000b.txt\" holds a NUL byte: the install uses only the bytes before it, "
         "'a'\n1 profile, 0 errors, 1 warning\n",
         0},
        {"C1 controls: in UTF-8, and a byte Windows-1250 leaves unassigned",
         {{"p/config", "=P\n+c\xC2\x9B" "31m\n*w\x81\n"}},
         "ROOT/p/config:2: error: source \"ROOT/p/c\\302\\23331m\" does not exist; the install would stop here\n"
         "ROOT/p/config:3: note: source \"ROOT/p/w\\201\" does not exist; the install passes over it\n"
         "1 profile, 1 error, 0 warnings\n",
         1},
        {"display names, repeated and not UTF-8, show their letters and quote the rest",
         {{"a/config", "=\xC8" "esky\x1B[5m\n"}, {"b/config", "=\xC8" "esky\x1B[5m\n"}},
         "ROOT/a/config:1: note: display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, "
         "\"\xC4\x8C" "esky\\033[5m\"\n"
         "ROOT/b/config:1: warning: display name \"\xC4\x8C" "esky\\033[5m\" is already that of ROOT/a/config:1\n"
         "ROOT/b/config:1: note: display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, "
         "\"\xC4\x8C" "esky\\033[5m\"\n2 profiles, 0 errors, 1 warning\n",
         0},
        {"lines ending in CR alone", {{"p/config", "=P\r+a.txt\r"}},
         "ROOT/p/config:1: warning: lines end in CR alone, with no LF: the whole file is read as line 1\n"
         "1 profile, 0 errors, 1 warning\n",
         0},
        {"lines ending in CR alone, the first a remark", {{"p/config", "; from an old Mac\r=P\r+a.txt\r"}},
         "ROOT/p/config: warning: no name line ('=NAME'): the directory is no profile\n"
         "ROOT/p/config:1: warning: lines end in CR alone, with no LF: the whole file is read as line 1\n"
         "ROOT: warning: no profile here: vendix would end at once\n0 profiles, 0 errors, 3 warnings\n",
         0},
    };
    for (const auto& c : cases) {
        // A new directory for each case: the summary counts every profile beneath the root, so one
        // left over from the case before would change the numbers.
        TempDir temp;
        const stdfs::path root = temp.path() / "profiles";
        stdfs::create_directories(root);
        plant(root, c.files);
        const Outcome run = runVendix(VENDIX_EXECUTABLE, {"--check", root.string()}, temp);
        // The expected texts show plain paths beneath ROOT without quotes, so the comparison also
        // relies on a scratch path that needs no quoting itself.
        EXPECT_EQ(run.output, replaced(c.expected, "ROOT", root.string())) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.errors, "") << c.what;
    }
}

// The preview quotes what the install then uses byte for byte.
TEST(TerminalEscape, APreviewQuotesItsPathsAndRecordWhileTheInstallKeepsTheBytes)
{
    // Runs the preview and then the real install on the same profile. The first has to show every
    // odd byte in octal, the second has to carry the very same bytes into file names and record.
    TempDir temp;
    const stdfs::path root = temp.path() / "profiles";
    // The LF is in the target's own name, so each destination is quoted, and shown as tar\012get,
    // whatever its entry holds.
    const stdfs::path target = temp.path() / "tar\nget";
    const std::string profile = "e" + kTitle;
    stdfs::create_directories(target);
    // The s suffix keeps what follows the NUL in "+d\0tail"; without it the config would stop at
    // "+d" and lose the *w entry. The files planted are those the install looks for: "d", since a
    // name ends at its NUL, and "b.txt" with one CR, since of the two CRs the last belongs to the
    // line end.
    plant(root / profile, {{"config", "=N\x1B[1m\n+a\x1B[31m.txt\n+b.txt\r\r\n+c\xC2\x9B.txt\n+d\0tail\n*w\x81\n"s},
                           {"a\x1B[31m.txt", "a"},
                           {"b.txt\r", "b"},
                           {"c\xC2\x9B.txt", "c"},
                           {"d", "d"},
                           {"w\x81", "w"}});

    const Outcome preview = runVendix(VENDIX_EXECUTABLE, {"--preview", root.string(), target.string(), profile}, temp);
    // PROFILE, ROOT and TARGET are filled in below. In a quoted text a backslash is doubled, so
    // DIR shows two of them before the profile's name where the written record has one. Four
    // creates and one add make the 5 to change.
    const std::string expected =
        "create  \"PROFILE/a\\033[31m.txt\" -> \"TARGET/a\\033[31m.txt\"\n"
        "create  \"PROFILE/b.txt\\015\" -> \"TARGET/b.txt\\015\"\n"
        "create  \"PROFILE/c\\302\\233.txt\" -> \"TARGET/c\\302\\233.txt\"\n"
        "create  \"PROFILE/d\\000tail\" -> \"TARGET/d\\000tail\"\n"
        "add     \"PROFILE/w\\201\" -> \"TARGET/w\\201\"\n"
        "record\n"
        "[PACKAGE]\r\nNAME=\"N\\033[1m\"\r\nDIR=\"ROOT\\\\e" + kTitleShown + "\"\r\n"
        "summary: 5 to change; 0 delete, 0 keep, 0 replace, 0 same, 4 create, 1 add, 0 skip, 0 mkdir, 0 fail\n";
    // PROFILE has to be replaced first: what is put in its place begins with ROOT, which the next
    // replacement then resolves. The other way round a literal ROOT would be left in the expected
    // paths.
    EXPECT_EQ(preview.output, replaced(replaced(replaced(expected, "PROFILE", "ROOT/e" + kTitleShown), "ROOT",
                                                root.string()),
                                       "TARGET", temp.str() + "/tar\\012get"));
    EXPECT_EQ(preview.status, 0);
    EXPECT_EQ(preview.errors, "");

    const std::string record = temp / "record.ini";
    const Outcome install = runVendix(VENDIX_EXECUTABLE, {root.string(), target.string(), record, "/packg=" + profile},
                                      temp);
    EXPECT_EQ(install.status, 0) << install.errors;
    // In the file the value stands raw and without quotes: quoting is for the screen only, and a
    // program reading the record must get the real name and path.
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=N\x1B[1m\r\nDIR=" + root.string() + "\\" + profile + "\r\n");
    // The entry with the NUL arrives as plain "d", though the preview showed its whole text,
    // d\000tail.
    EXPECT_EQ(entriesOf(target),
              (std::vector<std::string>{"a\x1B[31m.txt", "b.txt\r", "c\xC2\x9B.txt", "d", "w\x81"}));
}

// The same rule for standard error: failed copies, the caption in front of a message and refused
// arguments. Each case expects the complete text, and nothing on standard output.
TEST(TerminalEscape, StandardErrorQuotesEachPathAndNameOnItsLine)
{
    TempDir temp;
    const std::string root = temp / "profiles";
    const std::string target = temp / "tar\nget";
    const std::string targetShown = temp / "tar\\012get";
    stdfs::create_directories(target);
    // Started through this link, vendix calls itself by the link's name, so the caption in front
    // of its message holds the escape sequence as well.
    const std::string link = temp / ("v" + kTitle);
    stdfs::create_symlink(VENDIX_EXECUTABLE, link);
    // The second line of every failed copy here. No case plants the file its entry names, so each
    // copy fails with error 2, given once in hexadecimal and once in decimal.
    const std::string copyFailed = "vendix: err: 0x00000002 (2)- No such file or directory\n";
    const struct {
        const char* what;
        std::string config;
        std::string executable;
        std::vector<std::string> arguments;
        std::string errors;
        int status;
    } cases[] = {
        {"a failed copy of an entry with an ESC sequence, into a directory whose name holds an LF",
         "=P\n+gone" + kTitle + "\n", VENDIX_EXECUTABLE, {root, target, "/packg=p"},
         "\"" + root + "/p/gone" + kTitleShown + "\" -> \"" + targetShown + "/gone" + kTitleShown + "\"\n" +
             copyFailed,
         4},
        {"a failed copy of an entry ending in CR", "=P\n+gone.txt\r\r\n", VENDIX_EXECUTABLE, {root, target, "/packg=p"},
         "\"" + root + "/p/gone.txt\\015\" -> \"" + targetShown + "/gone.txt\\015\"\n" + copyFailed, 4},
        {"a failed copy of an entry with a NUL", "=P\n+gone\0tail\n"s, VENDIX_EXECUTABLE, {root, target, "/packg=p"},
         "\"" + root + "/p/gone\\000tail\" -> \"" + targetShown + "/gone\\000tail\"\n" + copyFailed, 4},
        // The screen shows the unassigned byte as U+0081, and so the text is quoted.
        {"a failed copy of entries with C1 controls", "=P\n+gone\xC2\x9B\x81\n", VENDIX_EXECUTABLE,
         {root, target, "/packg=p"},
         "\"" + root + "/p/gone\\302\\233\\302\\201\" -> \"" + targetShown + "/gone\\302\\233\\302\\201\"\n" +
             copyFailed,
         4},
        {"a caption and a /packg= name with ESC sequences", "=P\n", link, {root, target, "/packg=x" + kTitle},
         "\"v" + kTitleShown + "\": \"no profile directory named x" + kTitleShown + "\"\n", 4},
        {"a refused --preview", "=P\n", link, {"--preview", root, target, "x" + kTitle},
         "\"v" + kTitleShown + "\": no profile directory named \"x" + kTitleShown + "\" in " + root + "\n", 2},
        {"a refused --check", "=P\n", VENDIX_EXECUTABLE, {"--check", root + "/x" + kTitle},
         "vendix: \"" + root + "/x" + kTitleShown + "\": no such directory\n", 2},
    };
    for (const auto& c : cases) {
        // Only the config changes from case to case. The directories can be shared because every
        // run here fails or is refused before it has copied anything, so the target stays empty.
        writeFile(root + "/p/config", c.config);
        const Outcome run = runVendix(c.executable, c.arguments, temp);
        EXPECT_EQ(run.errors, c.errors) << c.what;
        EXPECT_EQ(run.output, "") << c.what;
        EXPECT_EQ(run.status, c.status) << c.what;
    }
}

}  // namespace

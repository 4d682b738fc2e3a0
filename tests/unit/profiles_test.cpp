#include "app/lister.h"
#include "app/profiles.h"
#include "util/paths.h"

#include "../support/temp_dir.h"
#ifndef _WIN32
#include "../support/odd_files.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

Profile readConfig(const TempDir& temp, const std::string& bytes)
{
    writeFile(temp / "config", bytes);
    Profile profile;
    readProfileConfig(temp.str() + "\\config", profile);
    return profile;
}

TEST(ReadProfileConfig, LineKinds)
{
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
        Lines deleteList, replaceList, addList;
    } cases[] = {
        {"every kind, in file order",
         "=Name\n;remark\n-old.dll\n+a.txt\n+sub\\b.txt\n*settings.ini\n+c.txt\n",
         "Name", {"old.dll"}, {"a.txt", "sub\\b.txt", "c.txt"}, {"settings.ini"}},
        {"the last name wins; a bare marker clears nothing", "=First\n=\n-\n+\n*\n=Second\n=\n", "Second", {}, {}, {}},
        {"the rest is kept unchanged", "= spaced name \t\n+ a b \n", " spaced name \t", {}, {" a b "}, {}},
        {"repeats stay", "=N\n+a\n+a\n", "N", {}, {"a", "a"}, {}},
        {"a blank, a tab or a byte-order mark first: ignored", " =A\n\t+b\n\xEF\xBB\xBF=C\n", "", {}, {}, {}},
        {"a name after a byte-order mark line", "\xEF\xBB\xBF=C\n=D\n", "D", {}, {}, {}},
        {"CR LF like LF", "=N\r\n+a\r\n*b\r\n", "N", {}, {"a"}, {"b"}},
        {"CR alone is no line end", "=N\r+a\r", "N\r+a\r", {}, {}, {}},
        {"only the CR before the LF goes", "=N\r\r\n+a\r\n", "N\r", {}, {"a"}, {}},
        {"a last line without a line end counts", "=N\n+last", "N", {}, {"last"}, {}},
        {"a CR at the very end stays", "=N\n+last\r", "N", {}, {"last\r"}, {}},
        {"Ctrl-Z ends the file", "=N\n+a\x1A\n+b\n", "N", {}, {"a"}, {}},
        {"NUL bytes are ordinary bytes", std::string("=N\0x\n+a\0b\n", 11), std::string("N\0x", 3), {},
         {std::string("a\0b", 3)}, {}},
        {"a config with lists but no name", "+a\n-b\n", "", {"b"}, {"a"}, {}},
        {"empty", "", "", {}, {}, {}},
    };
    TempDir temp;
    for (const auto& c : cases) {
        const Profile profile = readConfig(temp, c.bytes);
        EXPECT_EQ(profile.name, c.name) << c.what;
        EXPECT_EQ(profile.deleteList, c.deleteList) << c.what;
        EXPECT_EQ(profile.replaceList, c.replaceList) << c.what;
        EXPECT_EQ(profile.addList, c.addList) << c.what;
    }
}

TEST(ReadProfileConfig, ALineLongerThanOneMebibyteLeavesTheProfileOut)
{
    constexpr std::size_t kMiB = 1 << 20;
    const std::string longest(kMiB - 1, 'x');  // with its marker, a line of 1 MiB
    const std::string tooLong(kMiB, 'x');
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
        Lines replaceList;
    } cases[] = {
        {"a name of the longest line", "+a\n=" + longest + "\n", longest, {"a"}},
        {"the longest line with CR LF", "=" + longest + "\r\n+a\r\n", longest, {"a"}},
        {"the longest line, last and without a line end", "=N\n+" + longest, "N", {longest}},
        {"a CR that belongs to the line counts", "=N\n+" + longest + "\r", "", {}},
        {"one byte more", "=N\n+" + tooLong + "\n", "", {}},
        {"one byte more after the name", "=N\n+a\n*" + tooLong, "", {}},
        {"one byte more, then CR LF", "=" + tooLong + "\r\n", "", {}},
        {"ignored lines are never too long", ";" + std::string(10 * kMiB, 'x') + "\n=N\n\x01" + tooLong + "\n+a",
         "N", {"a"}},
        {"a Ctrl-Z inside a long ignored line ends the file", "=N\n;" + tooLong + "\x1A\n+a\n", "N", {}},
        {"after a Ctrl-Z nothing is too long", "=N\n\x1A+" + tooLong, "N", {}},
    };
    TempDir temp;
    for (const auto& c : cases) {
        const Profile profile = readConfig(temp, c.bytes);
        EXPECT_EQ(profile.name, c.name) << c.what;
        EXPECT_EQ(profile.replaceList, c.replaceList) << c.what;
        EXPECT_TRUE(profile.deleteList.empty() && profile.addList.empty()) << c.what;
    }
}

// The file arrives in pieces of a power of two up to 128 KiB: every byte of a
// few short lines is put on such a border once.
TEST(ReadProfileConfig, LinesAcrossPieceBordersAreReadByTheRules)
{
    const std::string tail = "=Name\r\n+a b\r\n\r\n*c\r";
    TempDir temp;
    for (const std::size_t border : {std::size_t{1} << 16, std::size_t{1} << 17}) {
        for (std::size_t before = border - tail.size(); before <= border; ++before) {
            const std::string remark = ";" + std::string(before - 2, 'r') + "\n";
            const Profile profile = readConfig(temp, remark + tail + "\n-d\x1A-e\n");
            const std::string where = std::to_string(before) + " bytes before";
            EXPECT_EQ(profile.name, "Name") << where;
            EXPECT_EQ(profile.replaceList, Lines{"a b"}) << where;
            EXPECT_EQ(profile.addList, Lines{"c"}) << where;
            EXPECT_EQ(profile.deleteList, Lines{"d"}) << where;
        }
    }
}

TEST(ReadProfileConfig, HostileFilesAreReadByTheRules)
{
    TempDir temp;
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    readConfig(temp, binary);  // read by the rules, whatever it holds

    Profile missing;
    readProfileConfig(temp.str() + "\\absent", missing);
    EXPECT_TRUE(missing.name.empty());

    std::filesystem::create_directory(temp / "dir");
    Profile directory;
    readProfileConfig(temp.str() + "\\dir", directory);
    EXPECT_TRUE(directory.name.empty());
}

TEST(SortProfileDirs, FoldsOnlyAToZAndKeepsEqualNamesInOrder)
{
    Lines dirs = {"r\\b", "r\\\xE9", "r\\B2", "r\\_x", "r\\9", "r\\a", "r\\Zed", "r\\A", "r\\[", "r\\~", "r\\\x80"};
    sortProfileDirs(dirs);
    const Lines expected = {"r\\9", "r\\[", "r\\_x", "r\\a", "r\\A", "r\\b", "r\\B2", "r\\Zed", "r\\~",
                            "r\\\x80", "r\\\xE9"};
    EXPECT_EQ(dirs, expected);

    Lines sameButCase = {"r\\Bb", "r\\bB", "r\\BB", "r\\bb"};
    const Lines enumerationOrder = sameButCase;
    sortProfileDirs(sameButCase);
    EXPECT_EQ(sameButCase, enumerationOrder);

    EXPECT_LT(compareNoCase("ab", "abc"), 0);
    EXPECT_EQ(compareNoCase("ABC", "abc"), 0);
    EXPECT_GT(compareNoCase("\xE1", "\xC1"), 0);  // accented letters do not fold
}

// The one rule by which /packg= picks a profile, for the dialog and the preview alike.
TEST(MatchingProfile, TheLastDirectoryEndingInABackslashAndTheName)
{
    const auto at = [](std::vector<std::string> dirs) {
        std::vector<Profile> profiles;
        for (std::string& dir : dirs) profiles.push_back({std::move(dir), "N", {}, {}, {}});
        return profiles;
    };
    const std::optional<std::size_t> none;
    const struct {
        const char* what;
        std::vector<Profile> profiles;
        std::string name;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"the directory's name", at({"r\\a", "r\\b"}), "b", 1},
        {"the last of two matches", at({"r\\a", "q\\a", "r\\b"}), "a", 1},
        {"case counts", at({"r\\Abc"}), "abc", none},
        {"the end of a name is no name", at({"r\\a_first"}), "first", none},
        {"two trailing components", at({"x\\profiles\\c", "y\\c"}), "profiles\\c", 0},
        {"a bare directory has no backslash before its name", at({"a"}), "a", none},
        {"a forward slash is no separator here", at({"r/a"}), "a", none},
        {"an empty name matches no catalogued directory", at({"r\\a"}), "", none},
        {"bytes compare as they are", at({"r\\\xE8" "esk\xFD"}), "\xE8" "esk\xFD", 0},
        {"an empty catalogue", {}, "a", none},
    };
    for (const auto& c : cases) EXPECT_EQ(matchingProfile(c.profiles, c.name), c.expected) << c.what;
}

TEST(LoadProfiles, CataloguesNamedSubdirectoriesInNameOrder)
{
    TempDir temp;
    const std::string root = temp / "root";
    writeFile(temp / "root/beta/config", "=Beta\n+b.txt\n");
    writeFile(temp / "root/Alpha/config", "=Alpha\n");
    writeFile(temp / "root/_first/config", "=Under\n");
    writeFile(temp / "root/10/config", "=Ten\n");
    writeFile(temp / "root/same/config", "=Beta\n");
    writeFile(temp / "root/noname/config", "+a\n");
    writeFile(temp / "root/noconfig/readme", "=x\n");
    writeFile(temp / "root/.hidden/config", "=Hidden\n");
    writeFile(temp / "root/file/config-not-here", "");
    writeFile(temp / "root/config", "=File in the root\n");
    writeFile(temp / "root/deep/inner/config", "=Too deep\n");
    std::filesystem::create_directories(temp / "root/dirconfig/config");

    std::vector<Profile> profiles;
    loadProfiles(root, profiles);
    Lines dirs, names;
    for (const Profile& p : profiles) {
        dirs.push_back(p.dir);
        names.push_back(p.name);
    }
    EXPECT_EQ(dirs, (Lines{root + "\\10", root + "\\_first", root + "\\Alpha", root + "\\beta", root + "\\same"}));
    EXPECT_EQ(names, (Lines{"Ten", "Under", "Alpha", "Beta", "Beta"}));
    EXPECT_EQ(profiles[3].replaceList, Lines{"b.txt"});

    const struct {
        std::string root;
        std::string firstDir;
    } roots[] = {
        {root + "\\", root + "\\10"},
        {root + "/", root + "/\\10"},
    };
    for (const auto& r : roots) {
        std::vector<Profile> again;
        loadProfiles(r.root, again);
        ASSERT_EQ(again.size(), 5u) << r.root;
        EXPECT_EQ(again[0].dir, r.firstDir);
    }

    std::vector<Profile> appended = {Profile{"earlier", "Earlier", {}, {}, {}}};
    loadProfiles(root, appended);
    EXPECT_EQ(appended.size(), 6u);
    EXPECT_EQ(appended[0].name, "Earlier");
}

TEST(LoadProfiles, RootsThatGiveAnEmptyCatalogue)
{
    TempDir temp;
    writeFile(temp / "file", "=x\n");
    for (const std::string& root : {temp / "missing", temp / "file", temp.str()}) {
        std::vector<Profile> profiles;
        loadProfiles(root, profiles);
        EXPECT_TRUE(profiles.empty()) << root;
    }
}

#ifndef _WIN32
TEST(LoadProfiles, AConfigThatIsNoRegularFileIsNone)
{
    TempDir temp;
    const std::string root = temp / "root";
    writeFile(temp / "root/real/config", "=Real\n");
    std::filesystem::create_directories(temp / "root/fifo");
    testing_support::WatchedFifo fifo(temp / "root/fifo/config");
    std::filesystem::create_directories(temp / "root/socket");
    testing_support::makeSocket(temp / "root/socket/config");
    std::filesystem::create_directories(temp / "root/zero");
    std::filesystem::create_symlink("/dev/zero", temp / "root/zero/config");  // endless if it were read
    std::filesystem::create_directories(temp / "root/null");
    std::filesystem::create_symlink("/dev/null", temp / "root/null/config");

    std::vector<Profile> profiles;
    loadProfiles(root, profiles);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].dir, root + "\\real");
    EXPECT_FALSE(fifo.wasOpened());
}

// A backslash is a separator to the program: a directory named p\ would fold
// onto p, and one named p\..\..\x would read a config from outside the root.
TEST(LoadProfiles, NamesThatCannotBeAddressedAreNoProfiles)
{
    TempDir temp;
    const std::string root = temp / "root";
    writeFile(temp / "root/p/config", "=P\n");
    writeFile(temp / "outside/config", "=Outside\n");
    for (const char* name : {"p\\..\\..\\outside", "cr\rname", "lf\nname", "p\\"})
        writeFile(std::filesystem::path(root) / name / "config", "=Unreachable\n");

    std::vector<Profile> profiles;
    loadProfiles(root, profiles);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].dir, root + "\\p");
    EXPECT_TRUE(isAddressableName("plain name"));
}

// Holes are never read: a config of 40 GiB or a remark of 10 GiB costs no more
// than a small config. Inside a kept line they are bytes like any other.
TEST(ReadProfileConfig, SparseFilesAreReadByTheRules)
{
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::string>> data;
        std::uint64_t size;
        std::string name;
        Lines replaceList;
    } cases[] = {
        {"40 GiB after the records", {{0, "=Sparse\n+a\n"}}, 40 * kGiB, "Sparse", {"a"}},
        {"a remark of 10 GiB", {{0, "=Before\n;"}, {10 * kGiB, "\n=After\n+b"}}, 0, "After", {"b"}},
        {"a line of 10 GiB that begins in the hole", {{0, "=N\n"}, {10 * kGiB, "+x\n+c\n"}}, 0, "N",
         {"c"}},
        {"a hole inside a kept line", {{0, "=N\n+x"}, {1 << 18, "y\n"}}, 0, "N",
         {"x" + std::string((1 << 18) - 5, '\0') + "y"}},
        {"a kept line of 10 GiB", {{0, "=N\n+x"}, {10 * kGiB, "y\n"}}, 0, "", {}},
        {"a kept line that runs into 40 GiB of hole", {{0, "=N\n+x"}}, 40 * kGiB, "", {}},
        {"a Ctrl-Z before the hole", {{0, "=N\n\x1A+x"}, {10 * kGiB, "\n+y\n"}}, 0, "N", {}},
    };
    TempDir temp;
    for (const auto& c : cases) {
        testing_support::writeSparse(temp / "config", c.data, c.size);
        if (!testing_support::hasHoles(temp / "config"))
            GTEST_SKIP() << "this file system keeps no holes";
        Profile profile;
        readProfileConfig(temp.str() + "\\config", profile);
        EXPECT_EQ(profile.name, c.name) << c.what;
        EXPECT_EQ(profile.replaceList, c.replaceList) << c.what;
    }
}
#endif

TEST(LoadProfiles, TenThousandProfiles)
{
    TempDir temp;
    for (int i = 0; i < 10000; ++i) writeFile(temp.path() / std::to_string(i) / "config", "=P" + std::to_string(i));
    std::vector<Profile> profiles;
    loadProfiles(temp.str(), profiles);
    ASSERT_EQ(profiles.size(), 10000u);
    EXPECT_EQ(profiles.front().name, "P0");
    EXPECT_EQ(profiles[1].name, "P1");
    EXPECT_EQ(profiles[2].name, "P10");
    EXPECT_EQ(profiles.back().name, "P9999");
}

class ListDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(temp / "top.txt", "");
        writeFile(temp / "a/inner.txt", "");
        writeFile(temp / "a/b/deep.txt", "");
        writeFile(temp / ".hidden/x.txt", "");
        writeFile(temp / ".dotfile", "");
        writeFile(temp / "noext", "");
        dir = temp.str() + "\\";
    }

    Lines list(unsigned flags, const std::string& prefix) const
    {
        Lines result;
        listDirectory(prefix, nullptr, result, flags);
        std::sort(result.begin(), result.end());  // the system's order is its own
        return result;
    }

    TempDir temp;
    std::string dir;
};

// The lister cleans the prefixes it builds for a descent.
std::string descent(std::string prefix)
{
    normalizePath(prefix);
    return prefix;
}

TEST_F(ListDirectory, FlagsChooseWhatIsAppended)
{
    const std::string d = dir;
    const std::string a = descent(dir + "a\\");
    const std::string b = descent(a + "b\\");
    const struct {
        unsigned flags;
        Lines expected;
    } cases[] = {
        {LIST_DIRS, {d + "a"}},
        {LIST_FILES, {d + "noext", d + "top.txt"}},
        {LIST_DIRS | LIST_FILES, {d + "a", d + "noext", d + "top.txt"}},
        {LIST_DIRS | LIST_RECURSE, {d + "a", a + "b"}},
        {LIST_FILES | LIST_RECURSE, {d + "noext", d + "top.txt", b + "deep.txt", a + "inner.txt"}},
        {LIST_RECURSE, {}},
        {0, {}},
        {8, {}},
    };
    for (const auto& c : cases) {
        Lines expected = c.expected;
        std::sort(expected.begin(), expected.end());  // as list() gives them: the prefixes differ by system
        EXPECT_EQ(list(c.flags, dir), expected) << "flags " << c.flags;
    }
}

TEST_F(ListDirectory, PrefixIsKeptAsGivenAndTheWalkIsPreOrder)
{
    EXPECT_EQ(list(LIST_DIRS, temp.str()), Lines{temp.str() + "a"});  // no separator added
    Lines ordered = {"earlier"};
    listDirectory(dir, "*.*", ordered, LIST_DIRS | LIST_FILES | LIST_RECURSE);
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(ordered.front(), "earlier");
    const auto a = std::find(ordered.begin(), ordered.end(), dir + "a");
    const auto inner = std::find(ordered.begin(), ordered.end(), descent(dir + "a\\") + "inner.txt");
    ASSERT_NE(a, ordered.end());
    EXPECT_LT(a, inner);
    EXPECT_EQ(list(LIST_DIRS, temp / "missing\\"), Lines{});
}

TEST_F(ListDirectory, NeverLoopsThroughLinks)
{
    std::error_code ec;
    std::filesystem::create_directory_symlink(temp.path(), temp.path() / "a/b/loop", ec);
    if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
    const Lines found = list(LIST_DIRS | LIST_RECURSE, dir);
    const std::string a = descent(dir + "a\\");
    EXPECT_EQ(found, (Lines{dir + "a", a + "b", descent(a + "b\\") + "loop"}));
}

}  // namespace

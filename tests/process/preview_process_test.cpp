// vendix --preview against what the real install then does, file by file.

#include "../support/odd_files.h"
#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using Outcome = testing_support::SeparateOutcome;

Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch,
                  const std::vector<std::string>& settings = {})
{
    return testing_support::runProcessApart(VENDIX_EXECUTABLE, arguments, scratch.str(), settings);
}

std::set<std::string> treeOf(const stdfs::path& dir)
{
    std::set<std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir))
        files.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    return files;
}

std::string contentOf(const stdfs::path& path) { return stdfs::is_regular_file(path) ? readFile(path) : ""; }

struct Step {
    std::string action;
    std::string source;       // copies
    std::string destination;  // copies; the path of delete, keep and mkdir
    std::string rest;         // what follows: a reason, the error text
};

// "ACTION  PATH" or "ACTION  SRC -> DST", a reason in parentheses or ": ERROR" after it.
Step parseStep(const std::string& line)
{
    Step step;
    step.action = line.substr(0, line.find(' '));
    std::string text = line.substr(8);
    for (const char* tail : {": err: ", " ("}) {
        if (const auto at = text.find(tail); at != std::string::npos) {
            step.rest = text.substr(at);
            text.erase(at);
            break;
        }
    }
    if (const auto arrow = text.find(" -> "); arrow != std::string::npos) {
        step.source = text.substr(0, arrow);
        step.destination = text.substr(arrow + 4);
    } else {
        step.destination = text;
    }
    return step;
}

struct Preview {
    std::vector<Step> steps;
    std::string recordLine;  // "record" or "record same"
    std::string record;      // the bytes after it
    std::string summary;     // the last line, without its line end
};

Preview parsePreview(const std::string& output)
{
    Preview preview;
    std::string rest = output;
    if (const auto at = rest.rfind("summary: "); at != std::string::npos && (at == 0 || rest[at - 1] == '\n')) {
        preview.summary = rest.substr(at, rest.size() - at - 1);
        rest.erase(at);
    }
    std::istringstream lines(rest);
    std::size_t read = 0;
    for (std::string line; std::getline(lines, line);) {
        read += line.size() + 1;
        if (line == "record" || line == "record same") {
            preview.recordLine = line;
            preview.record = rest.substr(read);
            break;
        }
        preview.steps.push_back(parseStep(line));
    }
    return preview;
}

// The summary a preview of `steps` ends with, as a script reads it.
std::string summaryOf(const std::vector<Step>& steps, const std::string& recordPart)
{
    std::map<std::string, int> counts;
    int changes = recordPart.starts_with(", 1 record,") ? 1 : 0;
    for (const Step& step : steps) {
        ++counts[step.action];
        for (const char* changing : {"delete", "replace", "create", "add", "mkdir"})
            if (step.action == changing) ++changes;
    }
    std::string line = "summary: " + std::to_string(changes) + " to change; ";
    const char* words[] = {"delete", "keep", "replace", "same", "create", "add", "skip", "mkdir", "fail"};
    for (const char* word : words)
        line += (word == words[0] ? "" : ", ") + std::to_string(counts[word]) + " " + word;
    return line + recordPart;
}

ino_t inodeOf(const stdfs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(root / "every/config",
                  "=Every case\n-old.log\n-absent.log\n-adir\n+app.ini\n+new.ini\n+sub\\p.dll\n+sub\\q.dll\n"
                  "*user.ini\n*fresh.ini\n*nosuch.ini\n*more\\m.ini\n*adir\n");
        for (const char* name : {"app.ini", "new.ini", "sub/p.dll", "sub/q.dll", "user.ini", "fresh.ini", "more/m.ini",
                                 "adir"})
            writeFile(root / "every" / name, std::string("from the profile: ") + name);
        writeFile(target / "old.log", "old");
        writeFile(target / "app.ini", "old app");
        writeFile(target / "user.ini", "my settings");
        writeFile(target / "untouched.txt", "mine");
        stdfs::create_directories(target / "adir");
    }

    // Runs the preview, then the real install, and holds each step of the
    // preview against the target directory afterwards.
    void previewThenInstall(const std::string& profile, const std::string& config, int previewStatus,
                            int installStatus)
    {
        if (!config.empty()) writeFile(root / profile / "config", config);
        const auto beforeTree = treeOf(target);
        std::map<std::string, std::string> before;
        std::map<std::string, ino_t> inodes;
        for (const std::string& path : beforeTree) {
            before[path] = contentOf(path);
            inodes[path] = inodeOf(path);
        }
        const std::string recordBefore = stdfs::exists(record) ? readFile(record) : "";
        const ino_t recordInode = inodeOf(record);

        const Outcome preview = runVendix({"--preview", root.string(), target.string(), profile, record}, temp);
        ASSERT_EQ(preview.status, previewStatus) << preview.output << preview.errors;
        EXPECT_EQ(preview.errors, "");
        const Preview plan = parsePreview(preview.output);
        ASSERT_FALSE(plan.steps.empty() && plan.record.empty()) << preview.output;
        EXPECT_EQ(treeOf(target), beforeTree) << "the preview changed the target";

        const Outcome install = runVendix({root.string(), target.string(), record, "/packg=" + profile}, temp);
        ASSERT_EQ(install.status, installStatus) << install.errors;

        std::set<std::string> expectedTree = beforeTree;
        for (const Step& step : plan.steps) {
            const std::string& dst = step.destination;
            if (step.action == "delete") {
                EXPECT_FALSE(stdfs::exists(dst)) << dst;
                expectedTree.erase(dst);
            } else if (step.action == "keep") {
                EXPECT_EQ(stdfs::exists(dst), before.count(dst) + before.count(dst + "/") != 0) << dst;
            } else if (step.action == "mkdir") {
                EXPECT_TRUE(stdfs::is_directory(dst)) << dst;
                expectedTree.insert(dst + "/");
            } else if (step.action == "replace" || step.action == "create" || step.action == "add") {
                EXPECT_EQ(contentOf(dst), readFile(step.source)) << step.action << " " << dst;
                EXPECT_EQ(before.count(dst) != 0, step.action == "replace") << dst;
                expectedTree.insert(dst);
            } else if (step.action == "same") {
                EXPECT_EQ(contentOf(dst), readFile(step.source)) << dst;
                EXPECT_EQ(inodeOf(dst), inodes[dst]) << "put in place anew: " << dst;
            } else if (step.action == "skip") {
                EXPECT_EQ(contentOf(dst), before.count(dst) ? before[dst] : "") << dst;
            } else if (step.action == "fail") {
                // The status line, then the error box's text.
                const std::string status = step.source.empty() ? "" : step.source + " -> " + dst + "\n";
                if (step.source.empty()) EXPECT_TRUE(install.errors.ends_with("vendix" + step.rest + "\n"));
                else EXPECT_EQ(install.errors, status + "vendix" + step.rest + "\n");
            } else {
                ADD_FAILURE() << "unknown step " << step.action;
            }
        }
        EXPECT_EQ(treeOf(target), expectedTree);
        if (installStatus == 0) EXPECT_EQ(readFile(record), plan.record);
        else EXPECT_EQ(stdfs::exists(record) ? readFile(record) : "", recordBefore);
        const bool recordSame = plan.recordLine == "record same";
        EXPECT_EQ(recordSame, installStatus == 0 && recordBefore == plan.record);
        if (recordSame) {
            EXPECT_EQ(inodeOf(record), recordInode) << "the record was written anew";
        }
        const std::string recordPart = plan.recordLine.empty() ? ", 0 record, 0 record same"
                                       : recordSame            ? ", 0 record, 1 record same"
                                                               : ", 1 record, 0 record same";
        EXPECT_EQ(plan.summary, summaryOf(plan.steps, recordPart));
    }

    TempDir temp;
    stdfs::path root = temp.path() / "profiles";
    stdfs::path target = temp.path() / "target";
    std::string record = temp / "record.ini";
};

TEST_F(PreviewTest, EveryStepOfACompleteInstall)
{
    previewThenInstall("every", "", 0, 0);
}

TEST_F(PreviewTest, TheWholeOutputOfACompleteInstall)
{
    const std::string r = root.string() + "/every/";
    const std::string t = target.string() + "/";
    const Outcome preview = runVendix({"--preview", root.string(), target.string(), "every"}, temp);
    EXPECT_EQ(preview.output, "delete  " + t + "old.log\n"
                              "keep    " + t + "absent.log\n"
                              "keep    " + t + "adir (cannot be deleted)\n"
                              "replace " + r + "app.ini -> " + t + "app.ini\n"
                              "create  " + r + "new.ini -> " + t + "new.ini\n"
                              "mkdir   " + t + "sub\n"
                              "create  " + r + "sub/p.dll -> " + t + "sub/p.dll\n"
                              "create  " + r + "sub/q.dll -> " + t + "sub/q.dll\n"
                              "skip    " + r + "user.ini -> " + t + "user.ini (already there)\n"
                              "add     " + r + "fresh.ini -> " + t + "fresh.ini\n"
                              "skip    " + r + "nosuch.ini -> " + t + "nosuch.ini (no such source)\n"
                              "mkdir   " + t + "more\n"
                              "add     " + r + "more/m.ini -> " + t + "more/m.ini\n"
                              "skip    " + r + "adir -> " + t + "adir (already there)\n"
                              "record\n"
                              "[PACKAGE]\r\nNAME=Every case\r\nDIR=" + root.string() + "\\every\r\n"
                              "summary: 9 to change; 1 delete, 2 keep, 1 replace, 0 same, 3 create, 2 add, 3 skip, "
                              "2 mkdir, 0 fail\n");
    EXPECT_EQ(preview.status, 0);
}

// Installing again what is in place changes nothing, and the preview says so.
TEST_F(PreviewTest, AnInstallOverItselfIsSameThroughout)
{
    previewThenInstall("every", "", 0, 0);
    const Outcome again = runVendix({"--preview", root.string(), target.string(), "every", record}, temp);
    const Preview plan = parsePreview(again.output);
    std::vector<std::string> words;
    for (const Step& step : plan.steps) words.push_back(step.action);
    EXPECT_EQ(words, (std::vector<std::string>{"keep", "keep", "keep", "same", "same", "same", "same", "skip", "skip",
                                               "skip", "skip", "skip"}))
        << again.output;
    EXPECT_EQ(plan.summary, "summary: 0 to change; 0 delete, 3 keep, 0 replace, 4 same, 0 create, 0 add, 5 skip, "
                            "0 mkdir, 0 fail, 0 record, 1 record same");
    previewThenInstall("every", "", 0, 0);

    // A preview that stops writes no record, and says so.
    writeFile(root / "stops/config", "=Stops\n+a.txt\n+missing.txt\n");
    writeFile(root / "stops/a.txt", "a");
    const Preview stopped =
        parsePreview(runVendix({"--preview", root.string(), target.string(), "stops", record}, temp).output);
    EXPECT_EQ(stopped.recordLine, "");
    EXPECT_EQ(stopped.summary, "summary: 1 to change; 0 delete, 0 keep, 0 replace, 0 same, 1 create, 0 add, 0 skip, "
                               "0 mkdir, 1 fail, 0 record, 0 record same");
}

// A file the profile names twice settles like any other: once installed,
// every later install leaves it alone, in the preview and on the disk (no
// new inode, no new level of the way back), while the lists still run in
// their order. What the install did (its log) is what its preview said.
TEST_F(PreviewTest, DuplicateLinesSettleAfterOneInstall)
{
    writeFile(root / "twice/a.txt", "A");
    writeFile(root / "twice/sub/b.txt", "B");
    writeFile(root / "twice/c.txt", "C");
    const std::string log = temp / "install.log";
    const struct {
        const char* config;
        std::vector<std::string> first, again;
    } cases[] = {
        {"+a.txt\n+a.txt\n+a.txt\n", {"create", "same", "same"}, {"same", "same", "same"}},
        {"+a.txt\n+sub\\b.txt\n+.\\a.txt\n+sub\\..\\a.txt\n+sub\\b.txt\n",
         {"create", "mkdir", "create", "same", "same", "same"}, {"same", "same", "same", "same", "same"}},
        {"+a.txt\n*a.txt\n+a.txt\n*c.txt\n*c.txt\n", {"create", "same", "skip", "add", "skip"},
         {"same", "same", "skip", "skip", "skip"}},
        // Deleted first, and so created anew each time: the lists keep their order.
        {"-a.txt\n+a.txt\n+a.txt\n", {"keep", "create", "same"}, {"delete", "create", "same"}},
    };
    const auto wordsOf = [](const std::string& output) {
        std::vector<std::string> words;
        for (const Step& step : parsePreview(output).steps) words.push_back(step.action);
        return words;
    };
    const auto previewAndInstall = [&](const std::vector<std::string>& words) {
        const Outcome preview = runVendix({"--preview", root.string(), target.string(), "twice", record}, temp);
        EXPECT_EQ(wordsOf(preview.output), words) << preview.output;
        const Outcome install =
            runVendix({root.string(), target.string(), record, "/packg=twice"}, temp, {"VENDIX_LOG=" + log});
        EXPECT_EQ(install.status, 0) << install.errors;
        std::string done = preview.output;
        done.replace(done.rfind(" to change; "), 12, " changed; ");
        EXPECT_EQ(readFile(log), done);
        return preview.output;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        stdfs::remove_all(target);
        stdfs::create_directories(target);
        stdfs::remove(record);
        writeFile(root / "twice/config", std::string("=Twice\n") + c.config);
        previewAndInstall(c.first);
        const ino_t inode = inodeOf(target / "a.txt");
        const std::string history = runVendix({"--history", target.string()}, temp).output;
        const std::string again = previewAndInstall(c.again);
        const bool settles = c.again.front() == "same";
        EXPECT_EQ(again.find("summary: 0 to change;") != std::string::npos, settles) << again;
        EXPECT_EQ(inodeOf(target / "a.txt") == inode, settles);
        EXPECT_EQ(runVendix({"--history", target.string()}, temp).output == history, settles) << history;
        EXPECT_EQ(readFile(target / "a.txt"), "A");
    }
}

TEST_F(PreviewTest, EachForeseenStopEndsThePlanWhereTheInstallStops)
{
    stdfs::create_directories(root / "stops");
    writeFile(root / "stops/a.txt", "a");
    writeFile(root / "stops/after.txt", "after");
    writeFile(root / "stops/deep/er/d.txt", "d");
    writeFile(root / "stops/asdir.txt", "x");
    stdfs::create_directories(root / "stops/sdir");
    stdfs::create_directories(target / "asdir.txt");
    testing_support::WatchedFifo fifo(root / "stops/fifo");
    const struct {
        const char* what;
        std::string lines;  // after a delete and a copy that happen; the stop, then an entry it keeps from happening
    } cases[] = {
        {"a + source that does not exist", "+missing.txt\n+after.txt\n"},
        {"a + source that is a FIFO", "+fifo\n+after.txt\n"},
        {"a * source that is a directory", "*sdir\n*after.txt\n"},
        {"two missing levels in the replace pass", "+deep\\er\\d.txt\n+after.txt\n"},
        {"two missing levels in the add pass", "*deep\\er\\d.txt\n*after.txt\n"},
        {"a destination that is a directory", "+asdir.txt\n+after.txt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        previewThenInstall("stops", "=Stops\n-old.log\n+a.txt\n" + c.lines, 1, 4);
        EXPECT_FALSE(stdfs::exists(target / "after.txt"));
        stdfs::remove(target / "a.txt");
        writeFile(target / "old.log", "old");
    }
    EXPECT_FALSE(fifo.wasOpened());
}

}  // namespace

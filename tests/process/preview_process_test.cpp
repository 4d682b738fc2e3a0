// vendix --preview against what the real install then does, file by file.

#include "../support/odd_files.h"
#include "../support/temp_dir.h"
#include "../support/vendix_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

using Outcome = testing_support::SeparateOutcome;

Outcome runVendix(const std::vector<std::string>& arguments, const TempDir& scratch)
{
    return testing_support::runProcessApart(VENDIX_EXECUTABLE, arguments, scratch.str());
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
    std::string record;  // after the line "record"
};

Preview parsePreview(const std::string& output)
{
    Preview preview;
    const auto recordAt = output.find("record\n");
    std::istringstream lines(output.substr(0, recordAt));
    for (std::string line; std::getline(lines, line);) preview.steps.push_back(parseStep(line));
    if (recordAt != std::string::npos) preview.record = output.substr(recordAt + 7);
    return preview;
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
        for (const std::string& path : beforeTree) before[path] = contentOf(path);

        const Outcome preview = runVendix({"--preview", root.string(), target.string(), profile}, temp);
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
        else EXPECT_FALSE(stdfs::exists(record));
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
                              "[PACKAGE]\r\nNAME=Every case\r\nDIR=" + root.string() + "\\every\r\n");
    EXPECT_EQ(preview.status, 0);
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

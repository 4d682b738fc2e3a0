// The way back's own logic: the level's text read back as it was written
// (a journal cut short anywhere included), the netting of a path's steps,
// what an undo does with each step, and what it says when the target moved
// on between its plan and its carrying out.

#include "install/run_install.h"
#include "install/undo.h"
#include "install/way_back.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using platform::EntryKind;
using platform::FileFacts;
using Kind = WayBackStep::Kind;

// Device, owner and group are fixed, so two files made here differ just in the values passed in.
// Tests give each state its own inode to keep the states apart.
FileFacts file(std::uint64_t inode, std::uint64_t size, std::int64_t modified, std::uint32_t mode = 0644)
{
    FileFacts f;
    f.kind = EntryKind::File;
    f.device = 2049;
    f.inode = inode;
    f.size = size;
    f.modified = modified;
    f.mode = mode;
    f.owner = 1000;
    f.group = 100;
    return f;
}

// Default facts stand for a path that holds nothing: the before of a create, the after of a
// delete, and the current look at a file that has been removed.
FileFacts none() { return FileFacts{}; }

WayBackStep step(Kind kind, std::string path, std::string kept, FileFacts before, FileFacts after)
{
    WayBackStep s;
    s.kind = kind;
    s.path = std::move(path);
    s.kept = std::move(kept);
    s.before = before;
    s.after = after;
    return s;
}

// All eight fields are compared, so a field that the level's text drops or mixes up shows as a
// failed round trip.
bool sameFacts(const FileFacts& a, const FileFacts& b)
{
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

// The size check has to be an ASSERT, as the loop indexes both vectors by the length of the first.
// It leaves just this helper: the calling test goes on after a mismatch.
void expectSameSteps(const std::vector<WayBackStep>& got, const std::vector<WayBackStep>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].kept, want[i].kept);
        EXPECT_TRUE(sameFacts(got[i].before, want[i].before));
        EXPECT_TRUE(sameFacts(got[i].after, want[i].after));
    }
}

struct Silent : InstallObserver {
    void status(const std::string&) override {}
    void failed(std::uint32_t) override {}
};

// The texts are chosen to strain the format: tabs, CR and LF inside names, letters outside ASCII,
// and a percent sequence that has to come back as the characters %41 and not as a decoded letter.
// The facts include a zero inode, a zero size and a negative time for the same reason. A new field
// of Level or WayBackStep needs a value here and a comparison in the tests below.
Level sampleLevel()
{
    Level level;
    level.time = 1798934470;
    level.profileName = "Česká 100% nastavení\twith a tab";
    level.profileDir = "/home/me/profiles/cs\r\n";
    level.recordFile = "/home/me/record.ini";
    level.problems = {"f0064: No space left on device"};
    level.steps = {
        step(Kind::Directory, "lang", "", none(), none()),
        step(Kind::Replace, "a %41\tb.txt", "ab/abcdef-4-17", file(7, 4, 17), file(0, 5, -3, 0600)),
        step(Kind::Create, "line\nend\r.txt", "", none(), file(0, 0, 0)),
        step(Kind::Delete, "old.log", "", file(9, 10, 11), none()),
        step(Kind::Record, "/home/me/record.ini", "cd/0123-1-2.3", file(12, 1, 2), file(13, 30, 40)),
    };
    return level;
}

// The same level is written in both forms. The journal form has no end line and reads back as
// interrupted. Its 11 lines are the first line, the time, three texts, one problem and five steps;
// the finished form adds the end line to make 12. An unescaped LF in a name would raise the count.
TEST(LevelFormat, EveryFieldIsReadBackAsItWasWritten)
{
    const Level level = sampleLevel();
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal);
        const std::string text = formatLevel(level, journal);
        // One line per field: names never break the format.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), journal ? 11 : 12) << text;
        Level read;
        ASSERT_TRUE(parseLevel(text, read)) << text;
        EXPECT_EQ(read.interrupted, journal);
        EXPECT_EQ(read.time, level.time);
        EXPECT_EQ(read.profileName, level.profileName);
        EXPECT_EQ(read.profileDir, level.profileDir);
        EXPECT_EQ(read.recordFile, level.recordFile);
        EXPECT_EQ(read.problems, level.problems);
        expectSameSteps(read.steps, level.steps);
    }
}

TEST(LevelFormat, AJournalCutShortAnywhereHoldsItsWholeLinesOnly)
{
    const Level level = sampleLevel();
    const std::string text = formatLevel(level, true);
    // The same level formatted without its steps gives the offset at which the first step line
    // begins. This relies on steps being written last, and on the fields standing in the order in
    // which Level declares them.
    const std::size_t header = formatLevel(Level{level.number, level.time, level.profileName, level.profileDir,
                                                 level.recordFile, false, level.problems, {}},
                                           true)
                                   .size();
    // The loop runs up to and including the full size, so the uncut journal is checked too, and it
    // must read as interrupted like the others.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        Level read;
        const bool parsed = parseLevel(text.substr(0, cut), read);
        // Before its first line ends, a journal is no level at all.
        const std::size_t firstLine = text.find('\n') + 1;
        EXPECT_EQ(parsed, cut >= firstLine);
        if (!parsed) continue;
        EXPECT_TRUE(read.interrupted);
        std::size_t whole = 0;
        // Counts the step lines that survive the cut, without help from the parser. For a cut
        // inside the header the loop does not run and the count stays 0.
        for (std::size_t at = header; at < cut; ++whole) {
            const std::size_t end = text.find('\n', at);
            // The shortened text holds the bytes 0 to cut - 1, so a line is whole only if its LF
            // lies before the cut. With the LF at 120, a cut of 120 loses the line and a cut of
            // 121 keeps it.
            if (end == std::string::npos || end >= cut) break;
            at = end + 1;
        }
        if (cut < header) whole = 0;
        // Has to be an ASSERT: the steps that follow are compared with the first steps of the
        // level, up to this count.
        ASSERT_EQ(read.steps.size(), whole);
        expectSameSteps(read.steps, std::vector<WayBackStep>(level.steps.begin(), level.steps.begin() + whole));
    }
}

// A finished level needs its end line, while a journal is accepted without one. The text therefore
// has to tell the two apart by itself, as parseLevel gets no flag for it. An unknown number in the
// first line is refused even when the end line is there.
TEST(LevelFormat, WhatIsNoLevelIsRefused)
{
    const std::string cases[] = {
        "",
        "vendix-level 2\nend\n",
        "vendix-level 1\ntime 1\n",  // a finished level without its end
        "something else\n",
    };
    for (const std::string& text : cases) {
        Level read;
        EXPECT_FALSE(parseLevel(text, read)) << text;
    }
}

// A net step takes its before and its kept copy from the path's first step and its after from the
// last. Replacing a by b and then b by c nets to a replaced by c with k1; k2 holds b, a state in
// the middle that an undo does not return to. The kind follows from the two ends: nothing before
// makes a create, nothing after a delete, and nothing at both ends drops the path.
TEST(Netting, EachPathOnceFromItsFirstBeforeToItsLastAfter)
{
    const FileFacts a = file(1, 1, 1), b = file(2, 2, 2), c = file(3, 3, 3);
    const struct {
        const char* what;
        std::vector<WayBackStep> steps;
        std::vector<WayBackStep> net;
    } cases[] = {
        {"create, then delete: nothing",
         {step(Kind::Create, "f", "", none(), a), step(Kind::Delete, "f", "", a, none())},
         {}},
        {"delete, then create: a replace",
         {step(Kind::Delete, "f", "k1", a, none()), step(Kind::Create, "f", "", none(), b)},
         {step(Kind::Replace, "f", "k1", a, b)}},
        {"replace twice: one replace from the first before",
         {step(Kind::Replace, "f", "k1", a, b), step(Kind::Replace, "f", "k2", b, c)},
         {step(Kind::Replace, "f", "k1", a, c)}},
        {"create, then replace: a create",
         {step(Kind::Create, "f", "", none(), a), step(Kind::Replace, "f", "k2", a, b)},
         {step(Kind::Create, "f", "", none(), b)}},
        {"replace, then delete: a delete",
         {step(Kind::Replace, "f", "k1", a, b), step(Kind::Delete, "f", "k2", b, none())},
         {step(Kind::Delete, "f", "k1", a, none())}},
        {"the record apart from an entry of its name",
         {step(Kind::Record, "f", "r", a, b), step(Kind::Create, "f", "", none(), c)},
         {step(Kind::Record, "f", "r", a, b), step(Kind::Create, "f", "", none(), c)}},
        {"other paths keep their order",
         {step(Kind::Create, "x", "", none(), a), step(Kind::Directory, "d", "", none(), none()),
          step(Kind::Create, "y", "", none(), b)},
         {step(Kind::Create, "x", "", none(), a), step(Kind::Directory, "d", "", none(), none()),
          step(Kind::Create, "y", "", none(), b)}},
    };
    // Inside this loop c is the case and hides the FileFacts of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameSteps(nettedSteps(c.steps), c.net);
    }
}

// The action depends on what the path holds now, on the step's before and after, and on whether a
// copy was kept. The changed flag marks an undo that would act on a path which is no longer as the
// install left it. A path that is already back where it was gives Same and no flag, although it
// too differs from the step's after.
TEST(UndoJudgement, EachStepAgainstWhatThePathHoldsNow)
{
    const FileFacts old = file(1, 10, 100), made = file(2, 20, 200), user = file(3, 30, 300);
    // The install's file over one of the same size, time and bits: only bytes tell them apart.
    const FileFacts alike = file(4, 10, 100);
    // The kind alone is set. A directory step carries no facts before or after, so whether a
    // directory is there has to decide its action.
    FileFacts directory;
    directory.kind = EntryKind::Directory;
    const struct {
        const char* what;
        WayBackStep step;
        FileFacts now;
        bool kept;
        UndoAction action;
        bool changed;
    } cases[] = {
        {"a replace, as the install left it", step(Kind::Replace, "f", "k", old, made), made, true, UndoAction::PutBack, false},
        {"a replace, written since", step(Kind::Replace, "f", "k", old, made), user, true, UndoAction::PutBack, true},
        {"a replace, removed since", step(Kind::Replace, "f", "k", old, made), none(), true, UndoAction::Recreate, true},
        {"a replace, already back", step(Kind::Replace, "f", "k", old, made), old, true, UndoAction::Same, false},
        {"a replace, nothing kept", step(Kind::Replace, "f", "", old, made), made, false, UndoAction::NotKept, false},
        {"a replace by a look-alike, nothing kept", step(Kind::Replace, "f", "", old, alike), alike, false,
         UndoAction::NotKept, false},
        {"a create, as the install left it", step(Kind::Create, "f", "", none(), made), made, false, UndoAction::Remove, false},
        {"a create, written since", step(Kind::Create, "f", "", none(), made), user, false, UndoAction::Remove, true},
        {"a create, removed since", step(Kind::Create, "f", "", none(), made), none(), false, UndoAction::Same, false},
        {"a delete, still gone", step(Kind::Delete, "f", "k", old, none()), none(), true, UndoAction::Recreate, false},
        {"a delete, a file there since", step(Kind::Delete, "f", "k", old, none()), user, true, UndoAction::PutBack, true},
        {"a delete, nothing kept", step(Kind::Delete, "f", "", old, none()), none(), false, UndoAction::NotKept, false},
        {"a directory made, there", step(Kind::Directory, "d", "", none(), none()), directory, false, UndoAction::Remove,
         false},
        {"a directory made, gone since", step(Kind::Directory, "d", "", none(), none()), none(), false, UndoAction::Same,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UndoStep u;
        u.step = c.step;
        judgeUndoStep(u, c.now, c.kept);
        EXPECT_EQ(u.action, c.action);
        EXPECT_EQ(u.changed, c.changed);
    }
}

// The last argument lists the states a path passed through between its first before and its last
// after. Without it the first replace's file would match neither old nor second, and would count
// as written by somebody else since the install.
TEST(UndoJudgement, AKilledInstallMayHaveStoppedBetweenAPathsSteps)
{
    const FileFacts old = file(1, 10, 100), first = file(2, 20, 200), second = file(3, 30, 300);
    UndoStep u;
    u.step = step(Kind::Replace, "f", "k", old, second);
    // The second replace never came to be: the path holds the first one's file.
    judgeUndoStep(u, first, true, {first});
    EXPECT_EQ(u.action, UndoAction::PutBack);
    EXPECT_FALSE(u.changed);
}

// Between the plan and its carrying out a file may come into a directory the
// install made: the undo leaves the directory and its step says so, for the
// line it prints and the summary it counts.
TEST(UndoCarriedOut, ADirectoryThatHoldsANewFileIsLeftAndSaidSo)
{
    // The state directory is pointed into the temporary directory before the install and stays so
    // until the undo is done, so that the history finds what the install wrote there.
    testing_support::TempDir temp;
    ::setenv("XDG_STATE_HOME", (temp.path() / "state").c_str(), 1);
    testing_support::writeFile(temp.path() / "profile/sub/f.txt", "f");
    std::filesystem::create_directories(temp.path() / "target");
    Profile profile;
    profile.name = "P";
    profile.dir = temp / "profile";
    // The list uses backslashes, while the file in the profile was written with a forward slash;
    // the install has to match the two.
    profile.replaceList = {"sub\\f.txt"};
    Silent silent;
    const std::string target = temp / "target";
    ASSERT_TRUE(runInstall(target, profile, "", silent).complete);

    TargetHistory history;
    std::string problem;
    ASSERT_EQ(history.open(target, false, problem), TargetHistory::Opened::Ok) << problem;
    UndoPlan plan;
    ASSERT_TRUE(planUndo(history, target, plan));
    // The target had no sub directory, so the install made one: the plan holds the file and the
    // directory. The file comes first, as a directory can be removed only when it is empty.
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[1].action, UndoAction::Remove);
    // This has to come after planUndo. The plan still says Remove for the directory, and carrying
    // it out must notice the new file.
    testing_support::writeFile(temp.path() / "target/sub/mine.txt", "mine");
    // Copies the action at the moment of the call, so the test sees that the step was already
    // turned into Leave when the observer was told.
    struct Told : UndoObserver {
        std::vector<UndoAction> actions;
        void undone(const UndoStep& u) override { actions.push_back(u.action); }
    } told;
    // A directory left in place does not make the undo fail. The plan is updated along the way,
    // which is why its second step is looked at again below.
    EXPECT_TRUE(carryOutUndo(history, target, plan, told));
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(told.actions, (std::vector<UndoAction>{UndoAction::Remove, UndoAction::Leave}));
    EXPECT_EQ(plan.steps[1].action, UndoAction::Leave);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "target/sub/f.txt"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "target/sub/mine.txt"));
}

// Enough files that the looks are made on several threads: each step's
// action must come from its own path's look.
TEST(UndoCarriedOut, EachOfManyStepsIsJudgedByItsOwnPath)
{
    testing_support::TempDir temp;
    ::setenv("XDG_STATE_HOME", (temp.path() / "state").c_str(), 1);
    constexpr int kFiles = 3000;
    Profile profile;
    profile.name = "P";
    profile.dir = temp / "profile";
    // Puts 100 files in each directory, so file 1234 is d12/f1234.txt. The replace list below
    // spells the same path with a backslash.
    const auto name = [](int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < kFiles; ++i) {
        // The new and old texts of a file have the same length, so the size alone cannot show
        // which of the two is there.
        testing_support::writeFile(temp.path() / "profile" / name(i), "new " + std::to_string(i));
        profile.replaceList.push_back("d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".txt");
        // Every other file is there before the install.
        if (i % 2 == 0) testing_support::writeFile(temp.path() / "target" / name(i), "old " + std::to_string(i));
    }
    Silent silent;
    const std::string target = temp / "target";
    // The removals below must come after the install, or it would simply put those files in place,
    // and before the plan, which looks at the target as it is then.
    ASSERT_TRUE(runInstall(target, profile, "", silent).complete);
    // Some go after the install: one that was there before comes back, one the install made stays gone.
    for (int i = 0; i < kFiles; i += 7) std::filesystem::remove(temp.path() / "target" / name(i));

    TargetHistory history;
    std::string problem;
    ASSERT_EQ(history.open(target, false, problem), TargetHistory::Opened::Ok) << problem;
    UndoPlan plan;
    ASSERT_TRUE(planUndo(history, target, plan));
    ::unsetenv("XDG_STATE_HOME");
    int files = 0;
    for (const UndoStep& u : plan.steps) {
        // A directory's name holds no file number, so the parsing below would not work on it.
        if (u.step.kind == Kind::Directory) continue;
        ++files;
        const std::string file = u.step.path.substr(u.step.path.find_last_of("/\\") + 2);
        const int i = std::stoi(file);
        SCOPED_TRACE(u.step.path);
        // Even files were there before the install, and multiples of 7 were removed after it. So 0
        // is recreated, 2 is put back, 7 was made and is already gone, and 1 is removed. A look
        // handed to the wrong step would break this pattern.
        const UndoAction want = i % 2 == 0 ? (i % 7 == 0 ? UndoAction::Recreate : UndoAction::PutBack)
                                           : (i % 7 == 0 ? UndoAction::Same : UndoAction::Remove);
        EXPECT_EQ(u.action, want);
        EXPECT_EQ(u.changed, want == UndoAction::Recreate);
    }
    // The loop checks just the steps it is given, so the count is what shows that no file is
    // absent from the plan.
    EXPECT_EQ(files, kFiles);
}

}  // namespace

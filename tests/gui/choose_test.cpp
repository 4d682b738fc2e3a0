// vendix --choose, the menu entry's command: Qt's own folder and file
// choosers driven through their widgets, then the profile dialog.

#include "gui_support.h"

#include "app/profiles.h"
#include "install/run_install.h"
#include "platform/gui.h"
#include "platform/keep.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

namespace {

using namespace gui_support;
using testing_support::readFile;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

// Plays a person's way through the run as a queue of steps, each waiting for its window and then
// acting on it. runSteps starts InitInstance, which blocks in one modal loop after another, and a
// timer firing inside those loops takes the steps in order. Message boxes get answers queued
// beforehand; with none queued a real box opens and a step has to press its button. The fixture
// points the settings at a temporary directory, so each test starts with no choices kept.
QFileDialog* shownChooser()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* chooser = qobject_cast<QFileDialog*>(widget);
        if (chooser && chooser->objectName() == "chooser" && chooser->isVisible()) return chooser;
    }
    return nullptr;
}

QPushButton* chooserButton(QFileDialog* chooser, QDialogButtonBox::StandardButton which)
{
    // These are the object names inside Qt's own widget dialog; a native chooser would have no
    // such children to find.
    auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
    return buttons ? buttons->button(which) : nullptr;
}

// One step of a person's way through the run; true once it could act.
using Step = std::function<bool()>;

// Acts on the chooser shown, as a person does: `path` typed into its name
// field (none: the folder it opened at is taken as it is), then its accept
// button. `seen` receives the folder it opened at.
Step choose(std::string path, QString* seen = nullptr)
{
    // The path is captured by value because the step runs later, inside runSteps. `seen` points at
    // the caller's variable, which must outlive that run.
    return [path, seen] {
        QFileDialog* chooser = shownChooser();
        if (!chooser) return false;
        // Read before anything is typed or pressed, so it is the folder offered and not the one
        // chosen.
        if (seen) *seen = chooser->directory().absolutePath();
        if (!path.empty()) chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
        // The record chooser saves a file while the folder choosers open one, and the accept
        // button differs with the mode.
        const auto accept = chooser->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                             : QDialogButtonBox::Open;
        QPushButton* button = chooserButton(chooser, accept);
        EXPECT_TRUE(button && button->isEnabled()) << path;
        if (button) button->click();
        return true;
    };
}

Step cancelChooser()
{
    // False while no chooser is up, which makes runSteps try again at the next tick.
    return [] {
        QFileDialog* chooser = shownChooser();
        if (!chooser) return false;
        chooserButton(chooser, QDialogButtonBox::Cancel)->click();
        return true;
    };
}

// In the profile dialog: select `row` and press OK.
Step installRow(int row, std::function<void()> before = {})
{
    return [row, before] {
        QDialog* dialog = shownDialog(102);
        if (!dialog) return false;
        // Runs with the dialog already up and OK not yet pressed, the moment to change what the
        // earlier choosers settled.
        if (before) before();
        control<QListWidget>(dialog, 1000)->setCurrentRow(row);
        control<QPushButton>(dialog, 1)->click();
        return true;
    };
}

// Takes each step once its window is there, from inside whichever modal loop
// runs. The boxes are answered through the seam, in the order queued. A run
// that waits for a step that never comes, or for one nobody planned, fails
// the test instead of hanging.
void runSteps(InstallerApp& app, std::deque<Step> steps, const char* word = "--choose")
{
    QTimer timer;
    int idleTicks = 0;
    // A step may open a modal loop of its own, in which the timer goes on firing. Without this
    // flag the same step would be taken again, as it leaves the queue only after it has returned.
    bool busy = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (busy) return;
        busy = true;
        if (!steps.empty() && steps.front()()) {
            steps.pop_front();
            // Starts the wait afresh for each step: 2000 idle ticks of 5 ms are about ten seconds
            // per step, not for the whole run.
            idleTicks = 0;
        } else if (++idleTicks > 2000) {
            ADD_FAILURE() << "the run waits for a person; steps left: " << steps.size();
            // The count is not reset here, so if the run answers by opening another window, the
            // next tick closes that one too.
            steps.clear();
            if (QFileDialog* chooser = shownChooser()) chooser->reject();
            if (QDialog* dialog = shownDialog(102)) dialog->close();
        }
        busy = false;
    });
    // Started before InitInstance, which returns only when the run is over.
    timer.start(5);
    app.setCommandLine({"vendix", word});
    app.InitInstance();
    timer.stop();
    // Catches a run that ended too early. After a timeout the queue has been cleared, so that
    // failure is not reported twice.
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps left: the run ended before them";
}

std::vector<std::string> boxTexts()
{
    // Taking the records also empties them, so each call returns just the boxes since the last
    // one.
    std::vector<std::string> texts;
    for (const gui::MessageBoxRecord& box : gui::takeMessageBoxRecords()) texts.push_back(box.text);
    return texts;
}

// Compared whole, so a change of the program's wording has to be made here as well.
const std::string kRecordQuestion =
    "Write a package record after the install?\n\nIt names the installed profile and its directory.";

class ChooseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops what an earlier test left behind, or its boxes would be counted in this one.
        gui::takeMessageBoxRecords();
        f.dialogProfiles();
        // An unset variable and an empty one are both kept as empty, and TearDown unsets it for
        // both. The change makes the program read and write its settings below f.temp instead of
        // in the home of whoever runs the tests.
        previousConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        if (previousConfig_.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", previousConfig_.c_str(), 1);
    }

    // Empty when the file was never written, so "nothing kept" is a plain comparison with an empty
    // string.
    std::string settings() const { return stdfs::exists(settingsFile) ? readFile(settingsFile) : std::string(); }

    // Must stay above the paths below: members are initialised in the order declared, and these
    // are built from f.temp.
    Fixture f;
    const std::string config = f.temp / "config";
    const std::string settingsFile = config + "/vendix/vendix.conf";
    const std::string record = f.temp / "record.ini";
    std::string previousConfig_;
};

TEST_F(ChooseTest, TheMenuEntryLeadsThroughTheFoldersToAnInstallAndSaysWhatItDid)
{
    QString firstFolder;
    InstallerApp app;
    gui::answerNextMessageBox(gui::IDYES);  // a record, please
    gui::answerNextMessageBox(gui::IDYES);  // install it
    gui::answerNextMessageBox(gui::IDOK);   // the closing box
    // The record chooser is a step here only because the first queued answer is yes. Row 2 is the
    // profile "Alpha third".
    runSteps(app, {choose(f.root, &firstFolder), choose(f.target), choose(record), installRow(2)});

    EXPECT_EQ(firstFolder, QDir::homePath());  // nothing kept yet
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
    // The record's lines end in CR LF, and a backslash joins the root and the profile's directory
    // even though the root is written with slashes.
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=Alpha third\r\nDIR=" + f.root + "\\c_third\r\n");
    const auto boxes = gui::takeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, kRecordQuestion);
    EXPECT_EQ(boxes[0].buttons.size(), 3u);
    EXPECT_TRUE(boxes[1].text.ends_with("Alpha third"));  // the install's own question
    EXPECT_EQ(boxes[2].text, "The profile \"Alpha third\" is installed in " + f.target + ".");
    EXPECT_EQ(boxes[2].style, gui::MB_ICONINFORMATION);
    EXPECT_EQ(boxes[2].caption, programTitle());
    // The keys stand in alphabetical order, not in the order the choices were made.
    EXPECT_EQ(settings(), "[last]\nprofiles-root=" + f.root + "\nrecord-file=" + record + "\ntarget-dir=" + f.target +
                              "\n");
}

TEST_F(ChooseTest, TheLastChoicesAreOfferedAgainAndNoRecordMeansNone)
{
    {
        InstallerApp first;
        for (const int answer : {gui::IDYES, gui::IDYES, gui::IDOK}) gui::answerNextMessageBox(answer);
        runSteps(first, {choose(f.root), choose(f.target), choose(record), installRow(0)});
        ASSERT_EQ(first.exitStatus(), EXIT_INSTALLED);
    }
    gui::takeMessageBoxRecords();
    // Removed so that a record found after the second run could only have been written by it.
    stdfs::remove(record);
    const std::string kept = settings();

    // Every chooser taken as it opens: the last choices, unchanged.
    QString rootShown, targetShown;
    InstallerApp again;
    for (const int answer : {gui::IDNO, gui::IDYES, gui::IDOK}) gui::answerNextMessageBox(answer);  // no record
    // Three steps, not four: with the record declined no file chooser opens.
    runSteps(again, {choose({}, &rootShown), choose({}, &targetShown), installRow(2)});
    EXPECT_EQ(rootShown.toStdString(), f.root);
    EXPECT_EQ(targetShown.toStdString(), f.target);
    EXPECT_EQ(again.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
    EXPECT_FALSE(stdfs::exists(record));
    EXPECT_EQ(settings(), kept);  // the record file chosen before is still offered
    EXPECT_EQ(boxTexts().back(), "The profile \"Alpha third\" is installed in " + f.target + ".");
}

TEST_F(ChooseTest, AChosenFolderThatHasGoneOpensTheNearestFolderAbove)
{
    // Neither gone nor deeper exists, so the nearest folder above is f.temp itself.
    gui::keepLastChoice("profiles-root", f.temp / "gone/deeper");
    gui::answerNextMessageBox(gui::IDOK);  // the folder above holds no profile
    QString shown;
    InstallerApp app;
    // f.temp is accepted as offered, the warning is answered from the queue, and the chooser that
    // comes back is cancelled.
    runSteps(app, {choose({}, &shown), cancelChooser()});
    EXPECT_EQ(shown.toStdString(), f.temp.str());
    EXPECT_EQ(app.exitStatus(), EXIT_NO_DIALOG);
}

TEST_F(ChooseTest, CancellingAnyStepEndsWithStatusOneAndKeepsNothing)
{
    // The cases share one fixture. This works because each must leave the target and the settings
    // as it found them, which the checks in the loop confirm.
    const struct {
        const char* what;
        int recordAnswer;  // 0: the question is never asked
        std::function<std::deque<Step>(const Fixture&)> steps;
    } cases[] = {
        {"the root chooser", 0, [](const Fixture&) { return std::deque<Step>{cancelChooser()}; }},
        {"the target chooser", 0,
         [](const Fixture& f) { return std::deque<Step>{choose(f.root), cancelChooser()}; }},
        {"the record question", gui::IDCANCEL,
         [](const Fixture& f) { return std::deque<Step>{choose(f.root), choose(f.target)}; }},
        {"the record chooser", gui::IDYES,
         [](const Fixture& f) {
             return std::deque<Step>{choose(f.root), choose(f.target), cancelChooser()};
         }},
    };
    for (const auto& c : cases) {
        InstallerApp app;
        // Queued only where the question is reached; an answer left over would go to a box of the
        // next case.
        if (c.recordAnswer) gui::answerNextMessageBox(c.recordAnswer);
        runSteps(app, c.steps(f));
        EXPECT_EQ(app.exitStatus(), EXIT_NO_DIALOG) << c.what;
        EXPECT_EQ(boxTexts().size(), c.recordAnswer ? 1u : 0u) << c.what;
        EXPECT_EQ(readFile(f.target + "/a.txt"), "old a") << c.what;
        // Stays empty even where the root and the target had been accepted before the cancel: a
        // choice is not kept at the moment it is made.
        EXPECT_EQ(settings(), "") << c.what;
    }
}

TEST_F(ChooseTest, ARootWithoutProfilesSaysSoAndAsksAgain)
{
    gui::answerNextMessageBox(gui::IDOK);  // the warning
    InstallerApp app;
    // The first root has no profile and brings the warning, the second is accepted, and the cancel
    // falls on the target chooser.
    runSteps(app, {choose(f.temp.str()), choose(f.root), cancelChooser()});
    const auto boxes = gui::takeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with("There is no profile in " + f.temp.str() + ".\n\n")) << boxes[0].text;
    EXPECT_EQ(boxes[0].style, gui::MB_ICONWARNING);
    EXPECT_EQ(app.exitStatus(), EXIT_NO_DIALOG);
}

TEST_F(ChooseTest, ARecordThatCannotBeWrittenIsToldInTheClosingBox)
{
    const std::string folder = f.temp / "records";
    stdfs::create_directory(folder);
    for (const int answer : {gui::IDYES, gui::IDYES, gui::IDOK}) gui::answerNextMessageBox(answer);
    InstallerApp app;
    // The folder exists when the record file is chosen and is removed once the profile dialog is
    // up, so the choice is accepted and only the later write fails.
    runSteps(app, {choose(f.root), choose(f.target), choose(folder + "/record.ini"),
                   installRow(0, [&] { stdfs::remove_all(folder); })});
    // A status of its own: the install itself went through, as the closing box says, and only the
    // record is missing.
    EXPECT_EQ(app.exitStatus(), EXIT_RECORD_NOT_WRITTEN);
    const auto boxes = gui::takeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "The profile \"Zulu first\" is installed in " + f.target +
                                 ".\n\nThe package record could not be written to " + folder + "/record.ini.");
    EXPECT_EQ(boxes[2].style, gui::MB_ICONWARNING);
}

// Finds a real message box on screen. Boxes answered from the queue need no step, so this serves
// the tests that leave an answer out.
QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "message_box" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

TEST_F(ChooseTest, TheClosingBoxNamesTheProfileInstalledNotTheOneSelectedSince)
{
    // With a single answer queued, the install's question and the closing box open for real. That
    // is what lets a step act while the question waits.
    gui::answerNextMessageBox(gui::IDNO);  // no record; the rest are real boxes
    QString closing;
    InstallerApp app;
    const Step pressOk = [] {
        QDialog* dialog = shownDialog(102);
        if (!dialog) return false;
        control<QListWidget>(dialog, 1000)->setCurrentRow(2);
        // Pressed from the event loop, so that the question's own loop runs the next steps.
        QTimer::singleShot(0, control<QPushButton>(dialog, 1), &QPushButton::click);
        return true;
    };
    // Waits for the question and the dialog together, since it needs both: it moves the selection
    // from row 2 to row 0 and only then says yes.
    const Step chooseAnotherRowThenYes = [] {
        QMessageBox* question = shownBox();
        QDialog* dialog = shownDialog(102);
        if (!question || !dialog) return false;
        control<QListWidget>(dialog, 1000)->setCurrentRow(0);  // the dialog stays usable meanwhile
        question->button(QMessageBox::Yes)->click();
        return true;
    };
    const Step readTheClosingBox = [&] {
        QMessageBox* box = shownBox();
        if (!box) return false;
        // Read before the click, which closes the box.
        closing = box->text();
        box->button(QMessageBox::Ok)->click();
        return true;
    };
    runSteps(app, {choose(f.root), choose(f.target), pressOk, chooseAnotherRowThenYes, readTheClosingBox});
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    // Row 2's content although row 0 was selected at the yes: the profile is settled when OK is
    // pressed.
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
    EXPECT_EQ(closing.toStdString(), "The profile \"Alpha third\" is installed in " + f.target + ".");
}

TEST_F(ChooseTest, StornoEndsWithoutTheClosingBox)
{
    gui::answerNextMessageBox(gui::IDNO);
    InstallerApp app;
    const Step storno = [] {
        QDialog* dialog = shownDialog(102);
        if (!dialog) return false;
        // Control 2 is the cancel button, next to OK, which is control 1.
        control<QPushButton>(dialog, 2)->click();
        return true;
    };
    runSteps(app, {choose(f.root), choose(f.target), storno});
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    // The record question is the only box: cancelling brings neither the install's question nor a
    // closing box.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{kRecordQuestion});
}

TEST_F(ChooseTest, WithoutADisplayNothingIsAskedAndNothingKept)
{
    gui::simulateNoDisplay(true);
    InstallerApp app;
    app.setCommandLine({"vendix", "--choose"});
    // Called without runSteps, as there should be no window to act on. The display is switched
    // back before the checks, so later tests find it again.
    app.InitInstance();
    gui::simulateNoDisplay(false);
    EXPECT_EQ(app.exitStatus(), EXIT_NO_DISPLAY);
    EXPECT_EQ(settings(), "");
}

}  // namespace

TEST_F(ChooseTest, TheDesktopUndoActionAsksForTheFolderAsksAndPutsItBack)
{
    {
        InstallerApp install;
        // A record is asked for, so the undo has two things to do: put a.txt back and delete the
        // record.
        for (const int answer : {gui::IDYES, gui::IDYES, gui::IDOK}) gui::answerNextMessageBox(answer);
        runSteps(install, {choose(f.root), choose(f.target), choose(record), installRow(2)});
        ASSERT_EQ(install.exitStatus(), EXIT_INSTALLED);
    }
    gui::takeMessageBoxRecords();

    QString offered;
    InstallerApp undo;
    gui::answerNextMessageBox(gui::IDYES);  // undo it
    gui::answerNextMessageBox(gui::IDOK);   // the closing box
    // One step is enough: the folder is taken as offered, and both boxes are answered from the
    // queue.
    runSteps(undo, {choose({}, &offered)}, "--choose-undo");
    EXPECT_EQ(offered.toStdString(), f.target);  // the folder the install went to
    EXPECT_EQ(undo.exitStatus(), 0);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
    EXPECT_FALSE(stdfs::exists(record));
    const std::vector<std::string> texts = boxTexts();
    ASSERT_EQ(texts.size(), 2u);
    // Start and end are compared separately, leaving the text between "of" and "in" unchecked.
    EXPECT_TRUE(texts[0].starts_with("Undo the install of \"Alpha third\" of ")) << texts[0];
    EXPECT_TRUE(texts[0].ends_with(" in " + f.target + "?\n\nIt puts back 1 file and removes 1:\nreplace " + f.target +
                                   "/a.txt\ndelete " + record))
        << texts[0];
    EXPECT_EQ(texts[1], f.target + " is back as it was before the install of \"Alpha third\": 1 file put back, 1 removed.");

    // The undo used up what was kept, so a second one finds nothing and ends with status 1.
    InstallerApp again;
    gui::answerNextMessageBox(gui::IDOK);
    runSteps(again, {choose({})}, "--choose-undo");
    EXPECT_EQ(again.exitStatus(), 1);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Nothing to undo in " + f.target + ": no install into it was kept."});
}

TEST_F(ChooseTest, TheDesktopUndoHoldsNothingWhileItAsksAndJudgesAgainAfter)
{
    // Set before the install, so that what it keeps and its lock file land under f.temp, where the
    // step below can search for the lock.
    const std::string state = f.temp / "state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    {
        InstallerApp install;
        for (const int answer : {gui::IDNO, gui::IDYES, gui::IDOK}) gui::answerNextMessageBox(answer);
        runSteps(install, {choose(f.root), choose(f.target), installRow(2)});
        ASSERT_EQ(install.exitStatus(), EXIT_INSTALLED);
    }
    gui::takeMessageBoxRecords();

    InstallerApp undo;
    // Stays false if no lock file is found as well as when the lock is taken, so the check at the
    // end cannot pass by finding nothing.
    bool lockFree = false;
    const Step meanwhile = [&] {
        QMessageBox* question = shownBox();
        if (!question) return false;
        // Another run may take the target while the person reads: it installs the first profile.
        for (const auto& entry : stdfs::recursive_directory_iterator(state))
            if (entry.path().filename() == "lock") {
                // Lives only inside this block, so it is gone before runInstall below needs the
                // same target.
                platform::FileLock probe;
                lockFree = probe.lock(entry.path().string(), false);
            }
        std::vector<Profile> profiles;
        loadProfiles(f.root, profiles);
        // The observer is required by runInstall, but only the result matters here, so its reports
        // are dropped.
        struct Silent : InstallObserver {
            void status(const std::string&) override {}
            void failed(std::uint32_t) override {}
        } silent;
        EXPECT_TRUE(runInstall(f.target, profiles.at(0), "", silent).complete);
        // Queued only now: with an answer waiting earlier, the undo's question would have taken it
        // and no box would have opened for this step.
        gui::answerNextMessageBox(gui::IDOK);  // the closing box
        // The yes comes after the other install, so it answers a question about a state that no
        // longer exists.
        question->button(QMessageBox::Yes)->click();
        return true;
    };
    runSteps(undo, {choose({}), meanwhile}, "--choose-undo");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(lockFree) << "the question waited with the target held";
    EXPECT_EQ(undo.exitStatus(), 5);
    // A single text, since the question was a real box and left no record.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Another install or undo changed " + f.target +
                                                   " while you were asked: nothing was undone."});
    // The content of the install made in between: neither "old a" from the undo nor the third
    // profile's.
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from first");
}

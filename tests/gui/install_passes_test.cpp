// The three passes of an install as a person at the dialog meets them: their
// order, the stop, and what the status line says while the error box is up.

#include "gui_support.h"

#include "platform/gui.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <filesystem>

namespace {

using namespace gui_support;
using testing_support::readFile;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "message_box" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

class InstallPassesTest : public ::testing::Test {
protected:
    void SetUp() override { gui::takeMessageBoxRecords(); }

    // Installs the only profile through OK and Yes.
    void installThroughTheDialog(const std::function<void(QDialog*)>& afterOk = {})
    {
        runApp(app, {f.root, f.target, f.temp / "record.ini"}, [&](QDialog* dialog) {
            gui::answerNextMessageBox(gui::IDYES);
            control<QPushButton>(dialog, 1)->click();
            if (afterOk) afterOk(dialog);
        });
    }

    Fixture f;
    InstallerApp app;
};

TEST_F(InstallPassesTest, DeletionsComeFirstWhateverTheLineOrder)
{
    // The add and replace lines stand before the deletions of the same files.
    f.profile("p", "=Order\n*g.txt\n+h.txt\n-g.txt\n-h.txt\n+both.txt\n*both.txt\n",
              {{"g.txt", "profile g"}, {"h.txt", "profile h"}, {"both.txt", "profile both"}});
    for (const char* name : {"g.txt", "h.txt", "both.txt"}) writeFile(f.target + "/" + name, "target");
    installThroughTheDialog();
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/g.txt"), "profile g");  // deleted, then added
    EXPECT_EQ(readFile(f.target + "/h.txt"), "profile h");  // deleted, then replaced
    EXPECT_EQ(readFile(f.target + "/both.txt"), "profile both");
}

TEST_F(InstallPassesTest, DeletionsAreShownAndADirectoryStays)
{
    f.profile("p", "=Deletes\n-one.txt\n-absent.txt\n-sub\n");
    writeFile(f.target + "/one.txt", "1");
    writeFile(f.target + "/sub/inside.txt", "kept");
    installThroughTheDialog([&](QDialog* dialog) {
        EXPECT_EQ(statusText(dialog), onScreen(normalized(f.target + "\\sub")));
    });
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_FALSE(stdfs::exists(f.target + "/one.txt"));
    EXPECT_EQ(readFile(f.target + "/sub/inside.txt"), "kept");
}

TEST_F(InstallPassesTest, TheErrorBoxFindsTheFailingFileInTheStatusLine)
{
    f.profile("p", "=Stops\n-old.txt\n+first.txt\n+missing.txt\n+after.txt\n*added.txt\n",
              {{"first.txt", "1"}, {"after.txt", "2"}, {"added.txt", "3"}});
    writeFile(f.target + "/old.txt", "old");
    const QString failing =
        onScreen(normalized(f.root + "\\p\\missing.txt") + " -> " + normalized(f.target + "\\missing.txt"));
    bool boxSeen = false;
    runApp(app, {f.root, f.target, f.temp / "record.ini"}, [&](QDialog* dialog) {
        // Queued before the install runs, so it runs inside the real error box's loop.
        later([&] {
            QMessageBox* box = shownBox();
            ASSERT_NE(box, nullptr);
            boxSeen = true;
            EXPECT_EQ(box->text(), "err: 0x00000002 (2)- No such file or directory");
            EXPECT_EQ(statusText(dialog), failing);
            QTest::keyClick(box, Qt::Key_Return);
        });
        gui::answerNextMessageBox(gui::IDYES);
        control<QPushButton>(dialog, 1)->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(statusText(dialog), failing);
    });
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_FALSE(stdfs::exists(f.target + "/old.txt"));
    EXPECT_EQ(readFile(f.target + "/first.txt"), "1");
    EXPECT_FALSE(stdfs::exists(f.target + "/after.txt"));
    EXPECT_FALSE(stdfs::exists(f.target + "/added.txt"));  // no add pass after a failed replace pass
    EXPECT_FALSE(stdfs::exists(f.temp / "record.ini"));
}

}  // namespace

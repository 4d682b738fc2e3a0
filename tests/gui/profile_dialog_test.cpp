// The profile dialog and its install, driven through the real widgets.

#include "gui_support.h"

#include "platform/gui.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <functional>

namespace {

using namespace gui_support;
using testing_support::readFile;
using testing_support::writeFile;
namespace stdfs = std::filesystem;


QStringList rows(QDialog* dialog)
{
    QStringList texts;
    auto* list = control<QListWidget>(dialog, 1000);
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

int selectedRow(QDialog* dialog)
{
    auto* list = control<QListWidget>(dialog, 1000);
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

class ProfileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui::takeMessageBoxRecords();
        f.dialogProfiles();
    }

    std::string record() const { return f.temp / "record.ini"; }

    Fixture f;
    InstallerApp app;
};

TEST_F(ProfileDialogTest, RowsFollowTheCatalogueAndRowZeroIsSelected)
{
    const bool shown = runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        EXPECT_EQ(rows(dialog), (QStringList{"Zulu first", "Same name", "Alpha third", "Same name"}));
        EXPECT_EQ(selectedRow(dialog), 0);
        EXPECT_EQ(statusText(dialog), QString());
        EXPECT_EQ(dialog->focusWidget(), control<QPushButton>(dialog, 1));
        auto* list = control<QListWidget>(dialog, 1000);
        const QRect third = list->visualItemRect(list->item(2));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third.center());
        EXPECT_EQ(selectedRow(dialog), 2);
        EXPECT_TRUE(gui::takeMessageBoxRecords().empty());  // a double click only selects
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
}

TEST_F(ProfileDialogTest, PackageNameInstallsBeforeTheDialogIsShown)
{
    const bool shown = runApp(app, {f.root, f.target, record(), "/packg=a_first"}, [](QDialog*) {});
    EXPECT_FALSE(shown);
    EXPECT_TRUE(gui::takeMessageBoxRecords().empty());  // no question
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_FALSE(stdfs::exists(f.target + "/gone.txt"));
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from first");
    EXPECT_EQ(readFile(f.target + "/sub/b.txt"), "b");
    EXPECT_EQ(readFile(f.target + "/keep.txt"), "target keep");
    EXPECT_EQ(readFile(f.target + "/new.txt"), "n");
    EXPECT_EQ(readFile(record()), "[PACKAGE]\r\nNAME=Zulu first\r\nDIR=" + f.root + "\\a_first\r\n");
}

TEST_F(ProfileDialogTest, PackageNamesThatMatchNothing)
{
    for (const std::string name : {"A_FIRST", "first", "", "profiles\\a_firs"}) {
        InstallerApp again;
        const bool shown = runApp(again, {f.root, f.target, record(), "/packg=" + name}, [](QDialog* dialog) {
            EXPECT_EQ(selectedRow(dialog), 0);
        });
        EXPECT_TRUE(shown) << name;
        EXPECT_EQ(readFile(f.target + "/a.txt"), "old a") << name;
    }
    EXPECT_FALSE(stdfs::exists(record()));
    // Two trailing components match as well.
    const std::string root = f.temp.str() + "\\profiles";
    const bool shown = runApp(app, {root, f.target, record(), "/packg=profiles\\c_third"}, [](QDialog*) {});
    EXPECT_FALSE(shown);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
}

TEST_F(ProfileDialogTest, QuestionAnswers)
{
    runApp(app, {f.root, f.target, record()}, [&](QDialog* dialog) {
        auto* ok = control<QPushButton>(dialog, 1);
        for (const int answer : {gui::IDNO, gui::IDCANCEL}) {
            gui::answerNextMessageBox(answer);
            ok->click();
            const auto boxes = gui::takeMessageBoxRecords();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kQuestion + "Zulu first");
            EXPECT_EQ(boxes[0].style, 0x23u);
            EXPECT_EQ(boxes[0].caption, programTitle());
            EXPECT_EQ(boxes[0].buttons.size(), 3u);
            EXPECT_EQ(boxes[0].defaultButton, boxes[0].buttons.at(0));
            EXPECT_EQ(boxes[0].escapeButton, boxes[0].buttons.at(2));
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(statusText(dialog), QString());
            EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
        }
        control<QListWidget>(dialog, 1000)->setCurrentRow(2);
        gui::answerNextMessageBox(gui::IDYES);
        ok->click();
        EXPECT_EQ(gui::takeMessageBoxRecords().at(0).text, kQuestion + "Alpha third");
        EXPECT_FALSE(dialog->isVisible());
    });
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
    EXPECT_TRUE(stdfs::exists(f.target + "/gone.txt"));  // the third profile deletes nothing
    EXPECT_EQ(readFile(record()), "[PACKAGE]\r\nNAME=Alpha third\r\nDIR=" + f.root + "\\c_third\r\n");
}

TEST_F(ProfileDialogTest, AFailedCopyShowsTheErrorAndKeepsTheDialogOpen)
{
    writeFile(record(), "previous");
    runApp(app, {f.root, f.target, record()}, [&](QDialog* dialog) {
        control<QListWidget>(dialog, 1000)->setCurrentRow(3);
        for (int attempt = 0; attempt < 2; ++attempt) {
            gui::answerNextMessageBox(gui::IDYES);
            gui::answerNextMessageBox(gui::IDOK);
            control<QPushButton>(dialog, 1)->click();
            const auto boxes = gui::takeMessageBoxRecords();
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, "err: 0x00000002 (2)- No such file or directory");
            EXPECT_EQ(boxes[1].style, 0x10u);
            EXPECT_EQ(boxes[1].buttons.size(), 1u);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(selectedRow(dialog), 3);
            const std::string status =
                normalized(f.root + "\\d_fourth\\missing.txt") + " -> " + normalized(f.target + "\\missing.txt");
            EXPECT_EQ(statusText(dialog), onScreen(status));
        }
    });
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");  // the pass stopped before it
    EXPECT_EQ(readFile(record()), "previous");
}

TEST_F(ProfileDialogTest, AFailedAutomaticInstallShowsTheDialogAndRetriesWithoutAsking)
{
    gui::answerNextMessageBox(gui::IDOK);
    const bool shown = runApp(app, {f.root, f.target, record(), "/packg=d_fourth"}, [&](QDialog* dialog) {
        EXPECT_EQ(gui::takeMessageBoxRecords().size(), 1u);  // the error box, during initialisation
        EXPECT_EQ(selectedRow(dialog), 3);
        EXPECT_TRUE(statusText(dialog).endsWith("missing.txt"));
        writeFile(f.root + "/d_fourth/missing.txt", "found now");
        control<QPushButton>(dialog, 1)->click();
        EXPECT_TRUE(gui::takeMessageBoxRecords().empty());
        EXPECT_FALSE(dialog->isVisible());
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/missing.txt"), "found now");
}

TEST_F(ProfileDialogTest, AProfileFarDownTheListIsInViewWhenTheDialogShows)
{
    for (int i = 0; i < 60; ++i) writeFile(f.root + "/z" + std::to_string(10 + i) + "/config", "=Late\n+missing.txt\n");
    gui::answerNextMessageBox(gui::IDOK);
    const bool shown = runApp(app, {f.root, f.target, record(), "/packg=z69"}, [&](QDialog* dialog) {
        auto* list = control<QListWidget>(dialog, 1000);
        ASSERT_EQ(selectedRow(dialog), list->count() - 1);
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(list->count() - 1))));
        EXPECT_FALSE(list->viewport()->rect().contains(list->visualItemRect(list->item(0))));
    });
    EXPECT_TRUE(shown);
}

TEST_F(ProfileDialogTest, StatusLineShowsEachFileAsHandled)
{
    f.profile("e_fifth", "=Fifth\n-x//y.txt\n*two\\levels\\deep.txt\n", {{"two/levels/deep.txt", "d"}});
    runApp(app, {f.root, f.target + "/"}, [&](QDialog* dialog) {
        control<QListWidget>(dialog, 1000)->setCurrentRow(4);
        gui::answerNextMessageBox(gui::IDYES);
        gui::answerNextMessageBox(gui::IDOK);
        control<QPushButton>(dialog, 1)->click();
        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 2u);
        // Two missing levels: the inner directory cannot be created, also in the add pass.
        EXPECT_EQ(boxes[1].text, "err: 0x00000002 (2)- No such file or directory");
        const std::string status = normalized(f.root + "\\e_fifth\\two\\levels\\deep.txt") + " -> " +
                                   normalized(f.target + "/\\two\\levels\\deep.txt");
        EXPECT_EQ(statusText(dialog), onScreen(status));
    });
    EXPECT_FALSE(stdfs::exists(f.target + "/two"));
}

TEST_F(ProfileDialogTest, ASecondOkDuringTheQuestionDoesNothing)
{
    int boxesSeen = 0;
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        later([&] {
            // Inside the real question box's loop: the dialog is still enabled.
            QWidget* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "message_box" && w->isVisible()) box = w, ++boxesSeen;
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(dialog->isEnabled());
            control<QPushButton>(dialog, 1)->click();
            int visibleBoxes = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "message_box" && w->isVisible()) ++visibleBoxes;
            EXPECT_EQ(visibleBoxes, 1);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        control<QPushButton>(dialog, 1)->click();
        EXPECT_TRUE(dialog->isVisible());
    });
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
}

TEST_F(ProfileDialogTest, OneRowStaysSelectedWhateverTheMouseAndKeysDo)
{
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        auto* list = control<QListWidget>(dialog, 1000);
        QWidget* rows = list->viewport();
        const QPoint second = list->visualItemRect(list->item(1)).center();
        const QPoint belowTheRows(second.x(), list->visualItemRect(list->item(3)).bottom() + 4);
        ASSERT_LT(belowTheRows.y(), rows->height());
        const struct {
            const char* what;
            std::function<void()> act;
            int selected;
        } cases[] = {
            {"Ctrl+click on the selected row", [&] { QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, second); }, 1},
            {"Ctrl+Space on it", [&] { QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier); }, 1},
            {"a click below the rows", [&] { QTest::mouseClick(rows, Qt::LeftButton, {}, belowTheRows); }, 1},
            {"a Ctrl+click below the rows", [&] { QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, belowTheRows); }, 1},
            {"a drag from a row to below the rows",
             [&] {
                 QTest::mousePress(rows, Qt::LeftButton, {}, second);
                 QTest::mouseMove(rows, belowTheRows);
                 QTest::mouseRelease(rows, Qt::LeftButton, {}, belowTheRows);
             },
             1},
            {"Ctrl+Up, then Ctrl+Space", [&] {
                 QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
                 QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
             }, 0},
        };
        list->setFocus();
        for (const auto& c : cases) {
            QTest::mouseClick(rows, Qt::LeftButton, {}, second);
            ASSERT_EQ(selectedRow(dialog), 1) << c.what;
            c.act();
            EXPECT_EQ(list->selectedItems().size(), 1) << c.what;
            EXPECT_EQ(selectedRow(dialog), c.selected) << c.what;
        }
        // And OK installs the row that stayed selected.
        QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, second);
        gui::answerNextMessageBox(gui::IDNO);
        control<QPushButton>(dialog, 1)->click();
        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kQuestion + "Same name");
    });
}

TEST_F(ProfileDialogTest, EscapeAndClosingTheWindowEndLikeStorno)
{
    for (const bool escape : {true, false}) {
        InstallerApp again;
        runApp(again, {f.root, f.target}, [&](QDialog* dialog) {
            if (escape) QTest::keyClick(dialog, Qt::Key_Escape);
            else dialog->close();
            EXPECT_FALSE(dialog->isVisible());
        });
        EXPECT_EQ(again.exitStatus(), EXIT_NOT_INSTALLED);
        EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
    }
}

}  // namespace

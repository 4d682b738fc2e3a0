// The whole job from the keyboard, and what a screen reader is told.

#include "gui_support.h"

#include "platform/gui.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>

namespace {

using namespace gui_support;
using testing_support::readFile;

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui::takeMessageBoxRecords();
        f.profile("a", "=First\n");
        f.profile("b", "=Second\n+file.txt\n", {{"file.txt", "second"}});
    }
    Fixture f;
    InstallerApp app;
};

TEST_F(DesktopTest, TheWholeJobWithKeysOnly)
{
    bool sawAbout = false;
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        auto* ok = control<QPushButton>(dialog, 1);
        auto* storno = control<QPushButton>(dialog, 2);
        auto* list = control<QListWidget>(dialog, 1000);
        EXPECT_EQ(QApplication::focusWidget(), ok);
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), storno);
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list);
        press(Qt::Key_Down);
        EXPECT_EQ(list->currentRow(), 1);
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), ok);
        press(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), list);

        // The window menu from the keyboard, its About entry by its mnemonic,
        // and the About box closed with Enter.
        later([&] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            later([&] {
                QDialog* about = shownDialog(100);
                sawAbout = about != nullptr;
                if (about) press(Qt::Key_Return);
            });
            QTest::keyClick(menu, Qt::Key_A);
        });
        press(Qt::Key_Menu);
        EXPECT_TRUE(sawAbout);
        EXPECT_EQ(shownDialog(100), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), list);

        gui::answerNextMessageBox(gui::IDYES);
        press(Qt::Key_Return);  // Enter on the list is the dialog's OK
        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.ends_with("Second"));
    });
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/file.txt"), "second");
}

TEST_F(DesktopTest, EscapeIsStornoAndClosesTheAboutBox)
{
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        bool sawAbout = false;
        later([&] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            later([&] {
                sawAbout = shownDialog(100) != nullptr;
                if (sawAbout) press(Qt::Key_Escape);
            });
            QTest::keyClick(menu, Qt::Key_A);
        });
        press(Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_TRUE(sawAbout);
        EXPECT_TRUE(dialog->isVisible());
        press(Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
    });
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
}

std::vector<std::pair<QObject*, QAccessible::Event>> g_events;

void recordEvent(QAccessibleEvent* event) { g_events.emplace_back(event->object(), event->type()); }

TEST_F(DesktopTest, ScreenReadersAreToldWhatEachControlIsAndWhatTheStatusSays)
{
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        const auto name = [&](int id) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control<QWidget>(dialog, id));
            return accessible ? accessible->text(QAccessible::Name) : QString();
        };
        EXPECT_EQ(name(1), "OK");
        EXPECT_EQ(name(2), "Storno");
        EXPECT_EQ(name(1000), "Profiles");
        EXPECT_EQ(name(1001), "Status");

        QAccessible::installUpdateHandler(recordEvent);
        QAccessible::setActive(true);
        g_events.clear();
        control<QListWidget>(dialog, 1000)->setCurrentRow(1);
        gui::answerNextMessageBox(gui::IDYES);
        control<QPushButton>(dialog, 1)->click();
        QAccessible::installUpdateHandler(nullptr);

        QLabel* status = control<QLabel>(dialog, 1001);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(status);
        EXPECT_TRUE(accessible->text(QAccessible::Description).endsWith("file.txt"));
        EXPECT_EQ(accessible->text(QAccessible::Name), "Status");
        // Events reach a handler only where the platform has an accessibility
        // bridge; the offscreen platform has none.
        if (QAccessible::isActive()) {
            const bool announced = std::any_of(g_events.begin(), g_events.end(), [&](const auto& e) {
                return e.first == status && e.second == QAccessible::DescriptionChanged;
            });
            EXPECT_TRUE(announced);
        }
    });
}

}  // namespace

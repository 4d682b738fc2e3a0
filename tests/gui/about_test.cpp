// The window menu and the About box.

#include "gui_support.h"

#include "ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

namespace {

using namespace gui_support;

// Drives the real dialog through its window menu and on to the About box. Menu and box may each
// run an event loop of their own, so what is to happen inside is queued with later() before the
// call that opens them. withWindowMenu does this for the menu, and chooseAbout, called from inside
// it, does it again for the box. The last test checks the command ids alone, without a window.
QMenu* openMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "window_menu" && widget->isVisible()) return qobject_cast<QMenu*>(widget);
    return nullptr;
}

// Separators appear as "-", so one comparison covers the entries, their order and their grouping.
QStringList entries(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
    return texts;
}

QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    // Null when no entry has exactly this text, mnemonic "&" included. Callers trigger the result
    // unchecked, so they must ask for an entry the menu holds.
    return nullptr;
}

// Opens the window menu by `how`, then runs `inMenu` while it is open.
void withWindowMenu(QDialog* dialog, const std::function<void(QDialog*)>& how,
                    const std::function<void(QMenu*)>& inMenu)
{
    bool opened = false;
    later([&] {
        QMenu* menu = openMenu();
        opened = menu != nullptr;
        if (!menu) return;
        inMenu(menu);
        // A menu that `inMenu` left open is closed here, so that `how` can return if it waits for
        // the menu.
        if (menu->isVisible()) menu->close();
    });
    how(dialog);
    // Lets events still pending run before `opened` is judged and goes out of scope.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened);
}

void chooseAbout(QMenu* menu, bool closeWithEscape, bool* sawAbout)
{
    // Captured by value because the step runs after this function may have returned. `sawAbout` is
    // still the caller's variable, which must live until the box has closed.
    later([=] {
        QDialog* about = shownDialog(100);
        *sawAbout = about != nullptr;
        if (!about) return;
        EXPECT_EQ(about->windowTitle(), "About vendix");
        QStringList texts;
        for (QLabel* label : about->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("vendix Version 1.0")) << texts.join('|').toStdString();
        QTest::keyClick(about, closeWithEscape ? Qt::Key_Escape : Qt::Key_Return);
    });
    entry(menu, "&About vendix...")->trigger();
}

class WindowMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.profile("one", "=One\n");
        f.profile("two", "=Two\n");
    }
    Fixture f;
    InstallerApp app;
};

TEST_F(WindowMenuTest, EndsWithAboutAndOpensAFreshBoxEachTime)
{
    const std::vector<std::function<void(QDialog*)>> ways = {
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_F10, Qt::ShiftModifier); },
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_Menu); },
        [](QDialog* d) {
            // Five pixels in from the bottom right corner, and sent to the dialog itself, so no
            // child control receives the click.
            QContextMenuEvent click(QContextMenuEvent::Mouse, {d->width() - 5, d->height() - 5}, d->mapToGlobal(QPoint{}));
            QApplication::sendEvent(d, &click);
        },
    };
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        // Row 1 and not the first, so that a selection reset by the menu or the box would be
        // noticed.
        control<QListWidget>(dialog, 1000)->setCurrentRow(1);
        for (std::size_t i = 0; i < ways.size(); ++i) {
            bool sawAbout = false;
            withWindowMenu(dialog, ways[i], [&](QMenu* menu) {
                EXPECT_EQ(entries(menu), (QStringList{"Close", "-", "&About vendix..."}));
                // Ways 0 and 2 close the box with Escape, way 1 with Return.
                chooseAbout(menu, i % 2 == 0, &sawAbout);
            });
            EXPECT_TRUE(sawAbout) << "way " << i;
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(control<QListWidget>(dialog, 1000)->currentRow(), 1);
            EXPECT_EQ(statusText(dialog), QString());
        }
    });
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
}

TEST_F(WindowMenuTest, CloseEndsTheDialogLikeStorno)
{
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        withWindowMenu(
            dialog, [](QDialog* d) { QTest::keyClick(d, Qt::Key_F10, Qt::ShiftModifier); },
            [](QMenu* menu) { entry(menu, "Close")->trigger(); });
        // Checked inside the callback: the dialog must be gone by the time the menu has closed,
        // before runApp ends it.
        EXPECT_EQ(shownDialog(102), nullptr);
    });
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
}

TEST(AboutCommand, IdsSixteenToThirtyOneOpenTheBox)
{
    // Only the low 16 bits count: 0x10010 gives 0x0010, which is 16, and 0xFFFF001F gives 31.
    // 0xF010 stays out although its low byte is 16, so comparing that byte alone would be wrong.
    const struct {
        unsigned id;
        bool opens;
    } cases[] = {{16, true}, {17, true}, {31, true}, {0x10010, true}, {0xFFFF001F, true}, {15, false},
                 {32, false}, {0xF060, false}, {0xF010, false}, {0, false}};
    for (const auto& c : cases) EXPECT_EQ(isAboutCommand(c.id), c.opens) << c.id;
}

}  // namespace

// What the screen shows of the program's bytes: Windows-1250 and UTF-8 side by
// side, and paths with the system's separator, while the bytes stay as read.

#include "gui_support.h"

#include "platform/gui.h"
#include "platform/qt/text_qt.h"
#include "util/paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace gui_support;
using testing_support::readFile;

// Picks the box out of the top-level windows by object name and visibility, so a hidden one is
// passed over. The result is null when no such box is up, which callers must check before using
// it.
QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "message_box" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Standard error into a file while it lives.
class CapturedStandardError {
public:
    // The initializer copies the current descriptor before the body replaces it; in the other
    // order the way back to the old standard error would be lost.
    explicit CapturedStandardError(const std::string& path) : saved_(::dup(STDERR_FILENO))
    {
        // After dup2 the file is reachable as descriptor 2, so this first descriptor is closed at
        // once.
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    // Puts the saved descriptor back, which also closes the last hold this object has on the file.
    // Tests let the object go out of scope before they read what was captured.
    ~CapturedStandardError()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

private:
    int saved_;
};

const QString kQuestionShown = QString::fromUtf8("Opravdu si přejete nainstalovat zvolený profil?\n\n");

TEST(ScreenText, EachRunDecodesByItself)
{
    // Bytes that form a valid UTF-8 sequence decode as UTF-8 and the others one by one as
    // Windows-1250. In C3 AD 61 F8 C5 BE, the pair C3 AD gives í, 61 is a, F8 starts no sequence
    // and gives ř, and C5 BE gives ž. That literal is split in two because the letter a would
    // otherwise be read as a further hex digit of the escape.
    const struct {
        const char* what;
        std::string bytes;
        QString shown;
    } cases[] = {
        {"empty", "", ""},
        {"Windows-1250 alone", kQuestion, kQuestionShown},
        {"UTF-8 alone", "Hlavn\xC3\xAD profil", QString::fromUtf8("Hlavní profil")},
        {"the question and a UTF-8 name", kQuestion + "Hlavn\xC3\xAD profil",
         kQuestionShown + QString::fromUtf8("Hlavní profil")},
        {"UTF-8, ASCII, Windows-1250 and back", "\xC3\xAD" "a\xF8\xC5\xBE", QString::fromUtf8("íařž")},
        {"the euro sign both ways", "\xE2\x82\xAC \x80", QString::fromUtf8("€ €")},
        {"four bytes", "\xF0\x9F\x98\x80", QString::fromUtf8("\U0001F600")},
        {"a sequence cut short at the end", "ab\xC3", QString::fromUtf8("abĂ")},
        {"a lead byte before ASCII", "\xC3" "a", QString::fromUtf8("Ăa")},
        {"an overlong form", "\xC0\xAF", QString::fromUtf8("ŔŻ")},
        {"an encoded surrogate", "\xED\xA0\x80", QString::fromUtf8("í\u00A0€")},
        // Windows-1250 pairs that are also UTF-8 show as UTF-8, as the README says.
        {"\xDA\x8E is also UTF-8", "\xDA\x8E", QString(QChar(0x068E))},
        {"the five unassigned bytes", "\x81\x83\x88\x90\x98",
         QString(QChar(0x81)) + QChar(0x83) + QChar(0x88) + QChar(0x90) + QChar(0x98)},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::qt::toDisplayText(c.bytes), c.shown) << c.what;
}

class ScreenTextTest : public ::testing::Test {
protected:
    void SetUp() override { gui::takeMessageBoxRecords(); }
    Fixture f;
    InstallerApp app;
};

TEST_F(ScreenTextTest, TheQuestionShowsAUtf8NameRight)
{
    // One name is UTF-8 and the other Windows-1250, where FD is ý, so a single list has to decode
    // both.
    f.profile("cz", "=Hlavn\xC3\xAD profil\n");
    f.profile("old", "=Star\xFD profil\n");
    QString shownText;
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        auto* list = control<QListWidget>(dialog, 1000);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("Hlavní profil"));
        EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("Starý profil"));
        // Queued ahead of the click, because the box has to be found and closed while it is up. A
        // failed ASSERT leaves just this lambda; shownText then stays empty and the comparison at
        // the end fails too.
        later([&] {
            QMessageBox* box = shownBox();
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        control<QPushButton>(dialog, 1)->click();
    });
    EXPECT_EQ(shownText, kQuestionShown + QString::fromUtf8("Hlavní profil"));
}

TEST_F(ScreenTextTest, TheStatusLineShowsSlashesWhileTheRecordKeepsTheBytes)
{
    // The config names the file with a backslash while it lies on disk under a slash; the status
    // line has to show the slash.
    f.profile("p", "=Plain\n+sub\\file.txt\n", {{"sub/file.txt", "x"}});
    const std::string record = f.temp / "record.ini";
    QString shown, described;
    runApp(app, {f.root, f.target, record}, [&](QDialog* dialog) {
        // The answer is set before the click that raises the question, so no key press is needed
        // here.
        gui::answerNextMessageBox(gui::IDYES);
        control<QPushButton>(dialog, 1)->click();
        shown = statusText(dialog);
        described = control<QLabel>(dialog, 1001)->accessibleDescription();
    });
    const QString expected = QString::fromStdString(f.root + "/p/sub/file.txt -> " + f.target + "/sub/file.txt");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(described, expected);  // what a screen reader reads
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    // The record keeps the backslash before the profile's directory, unlike the status line above.
    EXPECT_EQ(readFile(record), "[PACKAGE]\r\nNAME=Plain\r\nDIR=" + f.root + "\\p\r\n");
}

// The question's last line is the profile's display name: once the display
// is gone, each line goes to standard error quoted on its own.
TEST_F(ScreenTextTest, WithoutADisplayEachLineOfABoxIsQuotedOnItsOwn)
{
    // The name carries an ESC and a BEL, which a terminal would act on if they were printed raw.
    f.profile("p", "=N\x1B]0;x\x07\n");
    const std::string errorPath = f.temp / "stderr.txt";
    runApp(app, {f.root, f.target}, [&](QDialog* dialog) {
        // The display goes away only for the click: the dialog itself needs it before and after.
        gui::simulateNoDisplay(true);
        {
            CapturedStandardError captured(errorPath);
            control<QPushButton>(dialog, 1)->click();
        }
        gui::simulateNoDisplay(false);
    });
    // The question's own line is expected plain; the name's line is in quotes, with ESC as \033
    // and BEL as \007.
    EXPECT_EQ(readFile(errorPath), programTitle() + ": " + kQuestionShown.toStdString() + "\"N\\033]0;x\\007\"\n");
}

}  // namespace

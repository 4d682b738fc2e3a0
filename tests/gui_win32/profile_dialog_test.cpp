// The profile dialog and its install on the real Win32 dialog manager.

// resources.h first: its names are macros once <windows.h> is in.
#include "res/resources.h"
#include "util/paths.h"

#include "win32_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace win32_support;
using testing_support::readFile;
using testing_support::writeFile;
namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

// \xF8 and \xFD are ř and ý in Windows-1250. The literal breaks off after \xF8 because the next
// letter, e, is a hex digit: unbroken, the compiler would read \xF8e as one escape. The selected
// row's name follows the line feeds.
const std::string kQuestion = "Opravdu si p\xF8"
                              "ejete nainstalovat zvolen\xFD profil?\n\n";

class ProfileDialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Records outlive a test; whatever an earlier one left is taken out here, or the counts in
        // this test would include it.
        gui::takeMessageBoxRecords();
        f.dialogProfiles();
    }

    std::string record() const { return f.temp.str() + "\\record.ini"; }

    Fixture f;
    InstallerApp app;
};

// Every control stands where its template puts it, in dialog units of the
// template's font, with its style and text.
TEST_F(ProfileDialogTest, TheTemplateBecomesTheWindow)
{
    const res::DialogTemplate& tmpl = *res::findDialog(res::IDD_PROFILE_DIALOG);
    runApp(app, {f.root, f.target}, [&](HWND dialog) {
        LOGFONTA font{};
        // A failed ASSERT returns from this lambda alone. runApp then still queues the step that
        // closes the dialog, so the test ends rather than waiting in the modal loop.
        ASSERT_TRUE(
            ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font));
        EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
        EXPECT_EQ(windowText(dialog), "vendix");
        RECT client{};
        ::GetClientRect(dialog, &client);
        RECT size{0, 0, tmpl.cx, tmpl.cy};
        ::MapDialogRect(dialog, &size);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        EXPECT_TRUE(::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        for (const res::ControlTemplate& c : tmpl.controls) {
            const HWND control = ::GetDlgItem(dialog, c.id);
            ASSERT_NE(control, nullptr) << c.id;
            // MapDialogRect scales each member by itself, so a size can ride in right and bottom.
            // Mapping edges instead could round differently: at 6 pixels per 4 horizontal units, x
            // 1 and cx 1 become 2 and 2, while the edges 1 and 2 become 2 and 3, a width of 1.
            RECT expected{c.x, c.y, c.cx, c.cy}; // position and size, each in pixels
            ::MapDialogRect(dialog, &expected);
            RECT actual{};
            ::GetWindowRect(control, &actual);
            ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
            EXPECT_EQ(actual.left, expected.left) << c.id;
            EXPECT_EQ(actual.top, expected.top) << c.id;
            EXPECT_EQ(actual.right - actual.left, expected.right) << c.id;
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << c.id;
            // The dialog manager draws a control's border as a sunken edge, and
            // a list box shows its scroll bar only when the rows need it.
            const DWORD style = static_cast<DWORD>(::GetWindowLongA(control, GWL_STYLE));
            const DWORD exStyle = static_cast<DWORD>(::GetWindowLongA(control, GWL_EXSTYLE));
            // Asks for at least these bits: extra ones pass, and the two left out are those the
            // system may move or withhold. Child and visible are expected of each control whether
            // or not its template names them.
            const DWORD wanted = (c.style & ~static_cast<DWORD>(WS_BORDER | WS_VSCROLL)) | WS_CHILD | WS_VISIBLE;
            EXPECT_EQ(style & wanted, wanted) << c.id;
            if (c.style & WS_BORDER) {
                EXPECT_TRUE((style & WS_BORDER) || (exStyle & WS_EX_CLIENTEDGE)) << c.id;
            }
            if (c.kind == res::ControlKind::PushButton) {
                EXPECT_EQ(windowText(control), c.text);
            }
        }
    });
}

// Row order is that of the profile directories, not of the names: Zulu first comes from a_first
// and stands above Alpha third from c_third. Two profiles with the same name keep a row each.
TEST_F(ProfileDialogTest, RowsFollowTheCatalogueAndRowZeroIsSelected)
{
    const bool shown = runApp(app, {f.root, f.target}, [&](HWND dialog) {
        EXPECT_EQ(rows(dialog), (Lines{"Zulu first", "Same name", "Alpha third", "Same name"}));
        EXPECT_EQ(selectedRow(dialog), 0);
        EXPECT_EQ(itemText(dialog, res::IDC_STATUS), "");
        EXPECT_EQ(::GetFocus(), ::GetDlgItem(dialog, IDOK));
        // LoadIcon returns one shared handle per resource, so equal handles mean the same icon.
        const HICON icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(res::IDR_MAINFRAME));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)), icon);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0)), icon);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0)), icon);
        // A double click only selects.
        ::SendDlgItemMessageA(dialog, res::IDC_PROFILE_LIST, LB_SETCURSEL, 2, 0);
        ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(res::IDC_PROFILE_LIST, LBN_DBLCLK),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, res::IDC_PROFILE_LIST)));
        EXPECT_TRUE(gui::takeMessageBoxRecords().empty());
        EXPECT_TRUE(::IsWindowVisible(dialog));
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
}

TEST_F(ProfileDialogTest, PackageNameInstallsWithoutTheWindowEverShowing)
{
    // The hook has to be in place before start-up begins. It catches even a window that shows and
    // hides between two timer ticks, which the polling in runApp could miss.
    const ShowWatch watch("vendix");
    const bool shown = runApp(app, {f.root, f.target, record(), "/packg=a_first"}, [](HWND) {});
    EXPECT_FALSE(shown);
    EXPECT_FALSE(watch.shown());
    EXPECT_TRUE(gui::takeMessageBoxRecords().empty()); // no question
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_FALSE(stdfs::exists(f.target + "/gone.txt"));
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from first");
    EXPECT_EQ(readFile(f.target + "/sub/b.txt"), "b");
    EXPECT_EQ(readFile(f.target + "/keep.txt"), "target keep");
    EXPECT_EQ(readFile(f.target + "/new.txt"), "n");
    EXPECT_EQ(readFile(record()), "[PACKAGE]\r\nNAME=Zulu first\r\nDIR=" + f.root + "\\a_first\r\n");
}

// The same dialog is asked three times: No and Cancel must leave it open and usable, and Yes then
// installs the row selected by that time, row 2, not the row 0 of the first two questions.
TEST_F(ProfileDialogTest, QuestionAnswersThroughTheSeam)
{
    runApp(app, {f.root, f.target, record()}, [&](HWND dialog) {
        for (const int answer : {IDNO, IDCANCEL}) {
            // Queued before the press, which returns only when the handler, question included, is
            // done.
            gui::answerNextMessageBox(answer);
            press(dialog, IDOK);
            const auto boxes = gui::takeMessageBoxRecords();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kQuestion + "Zulu first");
            EXPECT_EQ(boxes[0].style, static_cast<unsigned>(MB_ICONQUESTION | MB_YESNOCANCEL));
            EXPECT_EQ(boxes[0].caption, "vendix_gui_win32_tests");
            EXPECT_EQ(boxes[0].buttons, (Lines{"&Yes", "&No", "Cancel"}));
            EXPECT_EQ(boxes[0].defaultButton, "&Yes");
            EXPECT_EQ(boxes[0].escapeButton, "Cancel");
            EXPECT_TRUE(::IsWindowVisible(dialog));
            EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
        }
        ::SendDlgItemMessageA(dialog, res::IDC_PROFILE_LIST, LB_SETCURSEL, 2, 0);
        gui::answerNextMessageBox(IDYES);
        press(dialog, IDOK);
        EXPECT_EQ(gui::takeMessageBoxRecords().at(0).text, kQuestion + "Alpha third");
        EXPECT_FALSE(::IsWindowVisible(dialog)); // gone at once, before the loop ends
    });
    EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "from third");
    // The a_first install deletes gone.txt; here it stays, so nothing of the profile first
    // selected was carried out.
    EXPECT_TRUE(stdfs::exists(f.target + "/gone.txt"));
    EXPECT_EQ(readFile(record()), "[PACKAGE]\r\nNAME=Alpha third\r\nDIR=" + f.root + "\\c_third\r\n");
}

// Row 3 is d_fourth, whose source missing.txt does not exist. The failure leaves the dialog open
// with its selection, names the copy in the status line, and touches neither a.txt nor the earlier
// record.
TEST_F(ProfileDialogTest, AFailedCopyShowsTheSystemsCodeAndText)
{
    writeFile(record(), "previous");
    runApp(app, {f.root, f.target, record()}, [&](HWND dialog) {
        ::SendDlgItemMessageA(dialog, res::IDC_PROFILE_LIST, LB_SETCURSEL, 3, 0);
        // Two boxes are due, so two answers wait in order: Yes for the question, OK for the error.
        gui::answerNextMessageBox(IDYES);
        gui::answerNextMessageBox(IDOK);
        press(dialog, IDOK);
        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, "err: 0x00000002 (2)- " + systemErrorText(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(boxes[1].style, static_cast<unsigned>(MB_ICONERROR));
        EXPECT_EQ(boxes[1].buttons, Lines{"OK"});
        EXPECT_TRUE(::IsWindowVisible(dialog));
        EXPECT_EQ(selectedRow(dialog), 3);
        EXPECT_EQ(itemText(dialog, res::IDC_STATUS),
                  f.root + "\\d_fourth\\missing.txt -> " + f.target + "\\missing.txt");
    });
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
    EXPECT_EQ(readFile(record()), "previous");
}

// The real box, owned by no window of ours: the dialog stays enabled, and a
// second OK while the question is open does nothing.
TEST_F(ProfileDialogTest, TheRealQuestionBoxLeavesTheDialogEnabled)
{
    const std::string caption = programTitle();
    int boxesSeen = 0;
    runApp(app, {f.root, f.target}, [&](HWND dialog) {
        // Queued before the press below, which blocks while the box is open. The box's own message
        // loop dispatches the timer, so the step runs inside it and must close it, or the press
        // would not return.
        later(
            [&, dialog] {
                const HWND box = shownDialog(caption);
                ASSERT_NE(box, nullptr);
                ++boxesSeen;
                EXPECT_TRUE(::IsWindowEnabled(dialog));
                EXPECT_NE(::GetWindow(box, GW_OWNER), dialog);
                EXPECT_NE(itemText(box, 0xFFFF).find("Zulu first"), std::string::npos);
                press(dialog, IDOK);
                EXPECT_TRUE(gui::takeMessageBoxRecords().empty());
                press(box, IDCANCEL);
            },
            [&] { return shownDialog(caption) != nullptr; });
        press(dialog, IDOK); // returns once the box is closed
        EXPECT_TRUE(::IsWindowVisible(dialog));
    });
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
}

TEST_F(ProfileDialogTest, TheSystemMenuEndsWithTheAboutCommand)
{
    runApp(app, {f.root, f.target}, [&](HWND dialog) {
        const HMENU menu = ::GetSystemMenu(dialog, FALSE);
        const int count = ::GetMenuItemCount(menu);
        // Below two entries, or on the -1 of a failed count, count - 2 would turn into a huge
        // unsigned position. With 9 entries the separator is at 7 and the command at 8.
        ASSERT_GE(count, 2);
        EXPECT_TRUE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);
        char text[64] = {};
        ::GetMenuStringA(menu, static_cast<UINT>(count - 1), text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, "&About vendix...");
        EXPECT_EQ(::GetMenuItemID(menu, count - 1), res::IDM_ABOUTBOX);
    });
}

TEST_F(ProfileDialogTest, TheAboutCommandOpensTheAboutBoxOverTheDialog)
{
    bool aboutSeen = false;
    runApp(app, {f.root, f.target}, [&](HWND dialog) {
        ::PostMessageA(dialog, WM_SYSCOMMAND, res::IDM_ABOUTBOX, 0);
        // The command is posted, not sent, so this lambda returns before the modal About box
        // opens. Steps run in the order queued: this one closes the box, the next looks at the
        // dialog afterwards, and the closing step of runApp comes last.
        later(
            [&, dialog] {
                const HWND about = shownDialog("About vendix");
                ASSERT_NE(about, nullptr);
                aboutSeen = true;
                EXPECT_EQ(::GetWindow(about, GW_OWNER), dialog);
                EXPECT_FALSE(::IsWindowEnabled(dialog));
                Lines texts;
                HICON icon = nullptr;
                for (HWND child = ::GetWindow(about, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                    // The low style bits mean other things on a button, but the push-button types
                    // 0 and 1 differ from SS_ICON, 3, so the OK button falls among the texts.
                    if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                        icon = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
                    else
                        texts.push_back(windowText(child));
                }
                EXPECT_NE(icon, nullptr);
                EXPECT_EQ(texts, (Lines{"vendix Version 1.0", "Free software under the MIT licence", "OK"}));
                press(about, IDOK);
            },
            [] { return shownDialog("About vendix") != nullptr; });
        later([dialog] {
            EXPECT_EQ(shownDialog("About vendix"), nullptr);
            EXPECT_TRUE(::IsWindowEnabled(dialog));
            EXPECT_TRUE(::IsWindowVisible(dialog));
        });
    });
    EXPECT_TRUE(aboutSeen);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
}

// The window's close command takes the system's own way: WM_CLOSE, then Storno.
TEST_F(ProfileDialogTest, TheCloseCommandEndsLikeStorno)
{
    bool stillOpen = false;
    runApp(app, {f.root, f.target}, [&](HWND dialog) {
        ::PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        later([&] { stillOpen = profileDialog() != nullptr; }); // runs only if the loop goes on
    });
    // The exit status cannot tell the two endings apart: had the close command failed, runApp's
    // closing step would have pressed IDCANCEL with the same result.
    EXPECT_FALSE(stillOpen);
    EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
    EXPECT_EQ(readFile(f.target + "/a.txt"), "old a");
}

} // namespace

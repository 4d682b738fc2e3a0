#pragma once
// A small dialog framework: just what the program's two dialogs and its
// message boxes need. Each backend builds its windows from the templates in
// res/. Texts cross this boundary as the bytes the program holds; a backend
// decodes them for the screen and for nothing else.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {

// Commands and results, with the platform's values.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// What DoModal gives when its window would have been shown to nobody: there is
// no display. Everything that needed a person went to standard error instead.
constexpr int IDNODISPLAY = -2;
constexpr unsigned SC_CLOSE = 0xF060;

// Message box styles.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Menu item flags.
constexpr unsigned MF_STRING = 0x0000;
constexpr unsigned MF_SEPARATOR = 0x0800;

// Starts the toolkit now. A window or box that finds it not started starts it
// itself, so a run that shows none never needs a display.
void initialize(int& argc, char** argv);

// True when no person can see a window: on Linux no display was named or it
// could not be opened (a platform named in QT_QPA_PLATFORM always counts as a
// display); on Windows the process's window station is not visible. Then a
// dialog ends before it is shown (IDNODISPLAY), and a message box writes its
// caption and text to standard error, in UTF-8, instead of waiting.
bool noDisplay();

// The seam for tests: decide as if there were no display (true) or as the
// system says (false).
void simulateNoDisplay(bool none);

// The direction of one data exchange: toward the controls, or from them.
class Dialog;
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate) : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}
    Dialog& m_dialog;
    const bool m_bSaveAndValidate;  // true: from the controls into the members
};

// A shared resource icon; never released.
struct Icon {
    int resourceId = 0;
    explicit operator bool() const { return resourceId != 0; }
};

Icon loadIcon(int resourceId);

// The text of a string resource; empty when there is none.
std::string loadString(unsigned id);

// A list box control of a dialog, once bound by DDX_Control.
class ListBox {
public:
    int AddString(const std::string& text);  // index of the new row, or negative
    int GetCount() const;                    // negative on error
    int SetCurSel(int index);                // selects and scrolls into view
    int GetCurSel() const;                   // negative when no row is selected

private:
    friend void DDX_Control(DataExchange& dx, int id, ListBox& control);
    Dialog* dialog_ = nullptr;
    int id_ = 0;
};

// The window's menu. Its own entries come first; entries appended go last.
class Menu {
public:
    bool AppendMenu(unsigned flags, unsigned id = 0, const std::string& text = {});

    struct Item {
        unsigned flags;
        unsigned id;
        std::string text;
    };
    const std::vector<Item>& items() const { return items_; }

private:
    friend class Dialog;
    std::vector<Item> items_;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Painting of one window for the duration of one paint message.
class PaintDC {
public:
    explicit PaintDC(Dialog& dialog);
    ~PaintDC();
    PaintDC(const PaintDC&) = delete;
    PaintDC& operator=(const PaintDC&) = delete;
    void eraseIconBackground();
    void DrawIcon(int x, int y, Icon icon);

private:
    struct State;
    std::unique_ptr<State> state_;
};

int iconWidth();   // of a standard icon
int iconHeight();

// A modal dialog built from a template in res/. Handlers are virtual, as in
// the framework the program was designed on.
class Dialog {
public:
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window, runs OnInitDialog before it is first shown, and runs
    // until EndDialog. Returns at once, never showing the window, when
    // OnInitDialog already ended the run. Gives the result of EndDialog, or
    // IDNODISPLAY when the run would wait for a person and there is no display.
    int DoModal();

    // Runs DoDataExchange in one direction; false when it failed.
    bool UpdateData(bool saveAndValidate = true);
    void EndDialog(int result);

    // The window's own menu, or null when it has none (or before DoModal).
    Menu* GetSystemMenu(bool revert);
    void SetIcon(Icon icon, bool bigIcon);
    bool IsIconic() const;
    Rect GetClientRect() const;


    // The innermost dialog whose modal run is under way, or null.
    static Dialog* active();

    // Backend state; defined by the backend.
    struct Window;
    Window* window() const { return window_.get(); }

protected:
    virtual bool OnInitDialog();  // the first exchange toward the controls
    virtual void OnOK();          // exchange from the controls, then EndDialog(IDOK)
    virtual void OnCancel();      // EndDialog(IDCANCEL)
    virtual void DoDataExchange(DataExchange& dx);
    virtual void OnSysCommand(unsigned id, std::intptr_t parameter);  // Default()
    virtual void OnPaint();                                           // Default()
    virtual Icon OnQueryDragIcon();

    // The platform's own handling of the message being processed.
    void Default();

private:
    friend struct Window;
    int templateId_;
    Dialog* parent_;
    std::unique_ptr<Window> window_;
};

// Binds `control` to the dialog's control `id`, on the first exchange only.
void DDX_Control(DataExchange& dx, int id, ListBox& control);
// Toward the controls: the control shows `value`; from them: `value` takes its text.
void DDX_Text(DataExchange& dx, int id, std::string& value);

// Shows a message box owned by no window of the program, so the program's
// dialogs stay enabled; blocks until it is closed. Gives the pressed button's
// code, or 0 when no box could be shown.
int messageBox(const std::string& text, const std::string& caption, unsigned style);

// The seam through which a test answers message boxes. A box that finds an
// answer queued is built as usual, recorded, and answered without being shown.
struct MessageBoxRecord {
    std::string text;
    std::string caption;
    unsigned style = 0;
    std::vector<std::string> buttons;  // their texts on screen, UTF-8, in order
    std::string defaultButton;
    std::string escapeButton;
};
void answerNextMessageBox(int answer);
std::vector<MessageBoxRecord> takeMessageBoxRecords();

// The system's chooser of an existing folder, and of a file to save (which
// asks before it names an existing file), each opened at `start`, a path the
// program holds (empty: the user's home). Gives the chosen path as the
// system spells it, or nothing when the user cancelled or there is no display.
std::optional<std::string> chooseFolder(const std::string& caption, const std::string& start);
std::optional<std::string> chooseFileToSave(const std::string& caption, const std::string& start);

// The user's last choices of folders and files, kept between runs in the
// user's own settings file (never the registry). Empty when none is kept;
// false when it could not be written.
std::string lastChoice(const std::string& key);
bool keepLastChoice(const std::string& key, const std::string& value);

}  // namespace gui

// The Win32 backend of platform/gui.h. Each dialog template in res/ becomes a
// DLGTEMPLATE in memory that the system's dialog manager runs modally; the
// program's handlers run from the dialog procedure, and an exception they
// throw is carried back out of DoModal rather than through the system's frames.

#include "platform/gui.h"
#include "platform/console.h"
#include "platform/gui_common.h"

#include "res/resources.h"

#include <windows.h>

#include <commctrl.h>

// gui.h names this member after the framework's; the header's macro would rename it.
#undef AppendMenu

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace gui {
namespace {

// The predefined window classes of a dialog template, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kListBoxClass = 0x0083;
constexpr int kDefaultPaintIntervalMs = 16;




HINSTANCE moduleInstance()
{
    return ::GetModuleHandleA(nullptr);
}

// Loads the version 6 common controls that the manifest asks for before the
// first window is made; a run that shows none never needs them.
void startOnce()
{
    static const bool started = [] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        return ::InitCommonControlsEx(&controls) != FALSE;
    }();
    (void)started;
}

// A scheduled task that runs whether or not the user is logged on, a service
// or a CI runner has a window station nobody sees: a box there would wait for ever.
bool windowStationVisible()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::string ansiToUtf8(const std::string& bytes)
{
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    const int utf8Length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}

HICON iconHandle(int resourceId)
{
    static std::map<int, HICON> icons; // shared resource icons: never destroyed
    const auto it = icons.find(resourceId);
    if (it != icons.end()) return it->second;
    const HICON icon = ::LoadIconA(moduleInstance(), MAKEINTRESOURCEA(resourceId));
    if (icon) icons.emplace(resourceId, icon);
    return icon;
}

// A dialog template in the system's binary layout: 16-bit words, strings in
// UTF-16 taken from the program's bytes in the ANSI code page.
class TemplateWriter {
  public:
    void word(WORD value) { words_.push_back(value); }
    void dword(DWORD value)
    {
        word(LOWORD(value));
        word(HIWORD(value));
    }
    void text(std::string_view bytes)
    {
        if (!bytes.empty()) {
            const int size = static_cast<int>(bytes.size());
            const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
            if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
            for (const wchar_t c : wide) word(static_cast<WORD>(c));
        }
        word(0);
    }
    void ordinal(WORD value)
    {
        word(0xFFFF);
        word(value);
    }
    void alignToDword()
    {
        if (words_.size() % 2) word(0);
    }
    const DLGTEMPLATE* data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    std::vector<WORD> words_; // a vector's storage is aligned for DWORD as the system requires
};

TemplateWriter dialogTemplate(const res::DialogTemplate& tmpl)
{
    TemplateWriter out;
    // The dialog manager shows a modal dialog itself once OnInitDialog is
    // done, and not at all when it ended the run.
    DWORD style = tmpl.style & ~static_cast<DWORD>(WS_VISIBLE); // res:: names are the system macros here
    if (!tmpl.fontName.empty()) style |= DS_SETFONT;
    out.dword(style);
    out.dword(tmpl.exStyle);
    out.word(static_cast<WORD>(tmpl.controls.size()));
    out.word(static_cast<WORD>(tmpl.x));
    out.word(static_cast<WORD>(tmpl.y));
    out.word(static_cast<WORD>(tmpl.cx));
    out.word(static_cast<WORD>(tmpl.cy));
    out.word(0); // no menu
    out.word(0); // the dialog class
    out.text(tmpl.caption);
    if (style & DS_SETFONT) {
        out.word(static_cast<WORD>(tmpl.pointSize));
        out.text(tmpl.fontName);
    }
    for (const res::ControlTemplate& c : tmpl.controls) {
        out.alignToDword();
        out.dword(WS_CHILD | WS_VISIBLE | c.style);
        out.dword(0);
        out.word(static_cast<WORD>(c.x));
        out.word(static_cast<WORD>(c.y));
        out.word(static_cast<WORD>(c.cx));
        out.word(static_cast<WORD>(c.cy));
        out.word(static_cast<WORD>(c.id));
        switch (c.kind) {
        case res::ControlKind::PushButton:
            out.ordinal(kButtonClass);
            out.text(c.text);
            break;
        case res::ControlKind::ListBox:
            out.ordinal(kListBoxClass);
            out.text(c.text);
            break;
        case res::ControlKind::StaticText:
            out.ordinal(kStaticClass);
            out.text(c.text);
            break;
        case res::ControlKind::StaticIcon:
            out.ordinal(kStaticClass);
            out.ordinal(static_cast<WORD>(c.icon)); // loaded by the dialog manager from our module
            break;
        }
        out.word(0); // no creation data
    }
    return out;
}

LONGLONG counterNow()
{
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// One screen refresh in performance-counter ticks.
LONGLONG paintInterval()
{
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    int rate = 0;
    if (const HDC screen = ::GetDC(nullptr)) {
        rate = ::GetDeviceCaps(screen, VREFRESH);
        ::ReleaseDC(nullptr, screen);
    }
    if (rate > 1 && rate <= 1000) return frequency.QuadPart / rate;
    return frequency.QuadPart * kDefaultPaintIntervalMs / 1000;
}

std::string windowText(HWND window)
{
    const int length = ::GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int copied = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

void flushAllTexts();

} // namespace

// ---------------------------------------------------------------------------
// The window of one modal run.

struct Dialog::Window {
    struct Message {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        bool defaulted = false;
    };

    Window(Dialog& dialog, const res::DialogTemplate& tmpl);

    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    // Runs one of the program's handlers with `message` as the one being
    // processed. An exception ends the run and is rethrown by DoModal.
    template <typename F> void handle(Message message, F&& handler, bool flush = true);
    void end(int code);

    void setText(int id, const std::string& bytes);
    std::string text(int id);
    void flushTexts();
    std::vector<std::string> programTexts();

    Dialog& dialog;
    HWND hwnd = nullptr;
    std::set<int> staticTextIds;             // texts that are painted at most once per refresh
    std::map<int, std::string> initialTexts; // the template's, of those

    bool ended = false;
    int result = -1;
    std::exception_ptr error;
    Message current;

    // The system menu as the program sees it; its handle once it mirrors the real one.
    std::optional<Menu> menu;
    HMENU menuHandle = nullptr;

    std::map<int, std::string> heldTexts; // set, but not yet given to the control
    LONGLONG lastPaint = 0;
    bool paintedOnce = false;
    LONGLONG interval = paintInterval();
};

Dialog::Window::Window(Dialog& dialog, const res::DialogTemplate& tmpl) : dialog(dialog)
{
    for (const res::ControlTemplate& c : tmpl.controls)
        if (c.kind == res::ControlKind::StaticText && c.id >= 0) {
            staticTextIds.insert(c.id);
            initialTexts.emplace(c.id, std::string(c.text));
        }
}

INT_PTR CALLBACK Dialog::Window::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        reinterpret_cast<Window*>(lParam)->hwnd = hwnd;
    }
    auto* window = reinterpret_cast<Window*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
    return window ? window->dispatch(message, wParam, lParam) : FALSE;
}

INT_PTR Dialog::Window::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    const Message m{message, wParam, lParam, false};
    switch (message) {
    case WM_INITDIALOG: {
        bool setFocus = true;
        handle(m, [&] { setFocus = dialog.OnInitDialog(); });
        // Ended here, the dialog is never shown.
        if (!ended && noDisplay()) end(IDNODISPLAY);
        return setFocus ? TRUE : FALSE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if ((id != IDOK && id != IDCANCEL) || (code != BN_CLICKED && code != 1)) return FALSE;
        if (id == IDOK)
            handle(m, [this] { dialog.OnOK(); });
        else
            handle(m, [this] { dialog.OnCancel(); });
        return TRUE;
    }
    case WM_SYSCOMMAND:
        handle(m, [&] { dialog.OnSysCommand(static_cast<unsigned>(wParam), static_cast<std::intptr_t>(lParam)); });
        ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
        return TRUE;
    case WM_PAINT:
        // No flush here: a flush paints, which must not happen inside a paint.
        handle(
            m, [this] { dialog.OnPaint(); }, false);
        return TRUE;
    case WM_QUERYDRAGICON: {
        Icon icon;
        handle(m, [&] { icon = dialog.OnQueryDragIcon(); });
        // One of the messages whose result a dialog procedure returns directly.
        return reinterpret_cast<INT_PTR>(icon ? iconHandle(icon.resourceId) : nullptr);
    }
    default: return FALSE;
    }
}

template <typename F> void Dialog::Window::handle(Message message, F&& handler, bool flush)
{
    const Message outer = current;
    current = message;
    try {
        handler();
    } catch (...) {
        if (!error) error = std::current_exception();
        end(-1);
    }
    current = outer;
    if (flush) flushAllTexts();
}

void Dialog::Window::end(int code)
{
    ended = true;
    result = code;
    if (!hwnd) return;
    ::EndDialog(hwnd, code);
    // The window goes at once, though the handler that ended it may still run.
    if (::IsWindowVisible(hwnd)) ::ShowWindow(hwnd, SW_HIDE);
}

void Dialog::Window::setText(int id, const std::string& bytes)
{
    const HWND control = ::GetDlgItem(hwnd, id);
    if (!control) return;
    if (!staticTextIds.count(id) || !::IsWindowVisible(hwnd)) {
        heldTexts.erase(id);
        ::SetWindowTextA(control, bytes.c_str());
        return;
    }
    // A status line may change thousands of times inside one handler while no
    // message loop runs: paint at once, but at most once per screen refresh,
    // and hold the rest back for the flush.
    const LONGLONG now = counterNow();
    if (paintedOnce && now - lastPaint < interval) {
        heldTexts[id] = bytes;
        return;
    }
    heldTexts.erase(id);
    ::SetWindowTextA(control, bytes.c_str());
    ::UpdateWindow(control);
    lastPaint = now;
    paintedOnce = true;
}

std::string Dialog::Window::text(int id)
{
    const auto held = heldTexts.find(id);
    if (held != heldTexts.end()) return held->second;
    const HWND control = ::GetDlgItem(hwnd, id);
    return control ? windowText(control) : std::string();
}

void Dialog::Window::flushTexts()
{
    if (heldTexts.empty() || !hwnd) return;
    const bool paint = current.message != WM_PAINT;
    for (const auto& [id, bytes] : heldTexts) {
        const HWND control = ::GetDlgItem(hwnd, id);
        if (!control) continue;
        ::SetWindowTextA(control, bytes.c_str());
        if (paint) ::UpdateWindow(control);
    }
    heldTexts.clear();
    lastPaint = counterNow();
    paintedOnce = true;
}

// The static texts the program has set, as a person would read them.
std::vector<std::string> Dialog::Window::programTexts()
{
    std::vector<std::string> shown;
    for (const int id : staticTextIds) {
        const std::string bytes = text(id);
        if (!bytes.empty() && bytes != initialTexts[id]) shown.push_back(ansiToUtf8(bytes));
    }
    return shown;
}

namespace {

void flushAllTexts()
{
    for (Dialog* dialog : common::activeDialogs())
        if (Dialog::Window* window = dialog->window()) window->flushTexts();
}

HWND boundControl(const Dialog* dialog, int id)
{
    const Dialog::Window* window = dialog ? dialog->window() : nullptr;
    return window && window->hwnd ? ::GetDlgItem(window->hwnd, id) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

void initialize(int&, char**)
{
    startOnce();
}

bool noDisplay() { return common::simulatingNoDisplay() || !windowStationVisible(); }

Icon loadIcon(int resourceId)
{
    return iconHandle(resourceId) ? Icon{resourceId} : Icon{};
}

std::string loadString(unsigned id)
{
    char buffer[1024];
    const int length = ::LoadStringA(moduleInstance(), id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

int iconWidth()
{
    return ::GetSystemMetrics(SM_CXICON);
}
int iconHeight()
{
    return ::GetSystemMetrics(SM_CYICON);
}

// ---------------------------------------------------------------------------

int ListBox::AddString(const std::string& text)
{
    const HWND list = boundControl(dialog_, id_);
    return list ? static_cast<int>(::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())))
                : LB_ERR;
}

int ListBox::GetCount() const
{
    const HWND list = boundControl(dialog_, id_);
    return list ? static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0)) : LB_ERR;
}

int ListBox::SetCurSel(int index)
{
    const HWND list = boundControl(dialog_, id_);
    return list ? static_cast<int>(::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0)) : LB_ERR;
}

int ListBox::GetCurSel() const
{
    const HWND list = boundControl(dialog_, id_);
    return list ? static_cast<int>(::SendMessageA(list, LB_GETCURSEL, 0, 0)) : LB_ERR;
}

// The list starts as a copy of the real system menu's entries (Move, Close
// and so on, as the system made them); each entry appended goes to both.
bool Menu::AppendMenu(unsigned flags, unsigned id, const std::string& text)
{
    HMENU handle = nullptr;
    for (Dialog* dialog : common::activeDialogs()) {
        const Dialog::Window* window = dialog->window();
        if (window && window->menu && &*window->menu == this) handle = window->menuHandle;
    }
    const bool separator = (flags & MF_SEPARATOR) != 0;
    if (handle && !::AppendMenuA(handle, flags, id, separator ? nullptr : text.c_str())) return false;
    items_.push_back({flags, id, separator ? std::string() : text});
    return true;
}

// ---------------------------------------------------------------------------

struct PaintDC::State {
    HWND hwnd = nullptr;
    PAINTSTRUCT paint{};
    HDC dc = nullptr; // only while the dialog's paint message is being processed
};

PaintDC::PaintDC(Dialog& dialog) : state_(std::make_unique<State>())
{
    Dialog::Window* window = dialog.window();
    if (window && window->hwnd && window->current.message == WM_PAINT && !window->current.defaulted) {
        window->current.defaulted = true; // the paint is ours now: no default painting after it
        state_->hwnd = window->hwnd;
        state_->dc = ::BeginPaint(state_->hwnd, &state_->paint);
    }
}

PaintDC::~PaintDC()
{
    if (state_->dc) ::EndPaint(state_->hwnd, &state_->paint);
}

void PaintDC::eraseIconBackground()
{
    if (state_->dc) ::SendMessageA(state_->hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(state_->dc), 0);
}

void PaintDC::DrawIcon(int x, int y, Icon icon)
{
    if (!state_->dc || !icon) return;
    if (const HICON handle = iconHandle(icon.resourceId)) ::DrawIcon(state_->dc, x, y, handle);
}

// ---------------------------------------------------------------------------




Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog()
{
    std::vector<Dialog*>& stack = common::activeDialogs();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

int Dialog::DoModal()
{
    if (window_) return -1;
    const res::DialogTemplate* layout = res::findDialog(templateId_);
    if (!layout) return -1;
    startOnce();

    Dialog* owner = parent_ ? parent_ : active();
    const HWND ownerWindow = owner && owner->window() ? owner->window()->hwnd : nullptr;
    std::vector<Dialog*>& stack = common::activeDialogs();
    int result = -1;
    std::exception_ptr error;
    try {
        const TemplateWriter tmpl = dialogTemplate(*layout);
        window_ = std::make_unique<Window>(*this, *layout);
        stack.push_back(this);
        const INT_PTR returned = ::DialogBoxIndirectParamA(moduleInstance(), tmpl.data(), ownerWindow,
                                                           &Window::procedure, reinterpret_cast<LPARAM>(window_.get()));
        // Only EndDialog ends a run; anything else is a failure to run at all.
        result = window_->ended ? window_->result : -1;
        (void)returned;
        error = window_->error;
    } catch (...) {
        result = -1;
    }
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    window_.reset();

    if (error) std::rethrow_exception(error);
    return result;
}


void Dialog::EndDialog(int result)
{
    if (window_) window_->end(result);
}

Menu* Dialog::GetSystemMenu(bool revert)
{
    if (!window_ || !window_->hwnd) return nullptr;
    Window& window = *window_;
    if (revert) {
        ::GetSystemMenu(window.hwnd, TRUE);
        window.menu.reset();
        window.menuHandle = nullptr;
        return nullptr;
    }
    const HMENU handle = ::GetSystemMenu(window.hwnd, FALSE);
    if (!handle) return nullptr;
    if (!window.menu || window.menuHandle != handle) {
        window.menuHandle = nullptr; // while the copy is filled, nothing goes to the real menu
        window.menu.emplace();
        const int count = ::GetMenuItemCount(handle);
        for (int i = 0; i < count; ++i) {
            MENUITEMINFOA info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
            if (!::GetMenuItemInfoA(handle, static_cast<UINT>(i), TRUE, &info)) continue;
            if (info.fType & MFT_SEPARATOR) {
                window.menu->AppendMenu(MF_SEPARATOR);
                continue;
            }
            std::string text(info.cch + 1, '\0');
            info.dwTypeData = text.data();
            info.cch = static_cast<UINT>(text.size());
            if (::GetMenuItemInfoA(handle, static_cast<UINT>(i), TRUE, &info))
                text.resize(info.cch);
            else
                text.clear();
            window.menu->AppendMenu(MF_STRING, info.wID, text);
        }
        window.menuHandle = handle;
    }
    return &*window.menu;
}

void Dialog::SetIcon(Icon icon, bool bigIcon)
{
    if (!window_ || !window_->hwnd) return;
    const HICON handle = icon ? iconHandle(icon.resourceId) : nullptr;
    ::SendMessageA(window_->hwnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(handle));
}

bool Dialog::IsIconic() const
{
    return window_ && window_->hwnd && ::IsIconic(window_->hwnd);
}

Rect Dialog::GetClientRect() const
{
    RECT client{};
    if (!window_ || !window_->hwnd || !::GetClientRect(window_->hwnd, &client)) return {};
    return {client.left, client.top, client.right, client.bottom};
}








void Dialog::Default()
{
    if (!window_ || !window_->hwnd) return;
    Window::Message& message = window_->current;
    if (message.defaulted) return;
    // Only the messages whose handlers offer a default; the others have none here.
    if (message.message != WM_SYSCOMMAND && message.message != WM_PAINT && message.message != WM_QUERYDRAGICON) return;
    message.defaulted = true;
    ::DefWindowProcA(window_->hwnd, message.message, message.wParam, message.lParam);
}


void DDX_Text(DataExchange& dx, int id, std::string& value)
{
    Dialog::Window* window = dx.m_dialog.window();
    if (!window || !window->hwnd) return;
    try {
        if (dx.m_bSaveAndValidate)
            value = window->text(id);
        else
            window->setText(id, value);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------

namespace {

struct BoxButtons {
    std::vector<std::string> names; // the system's standard texts, in order
    int escape;                     // index of the button Escape presses, or -1
};

BoxButtons boxButtons(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{"OK", "Cancel"}, 1};
    case MB_ABORTRETRYIGNORE: return {{"&Abort", "&Retry", "&Ignore"}, -1};
    case MB_YESNOCANCEL: return {{"&Yes", "&No", "Cancel"}, 2};
    case MB_YESNO: return {{"&Yes", "&No"}, -1};
    case MB_RETRYCANCEL: return {{"&Retry", "Cancel"}, 1};
    default: return {{"OK"}, 0};
    }
}

MessageBoxRecord recordOf(const std::string& text, const std::string& caption, unsigned style)
{
    const BoxButtons buttons = boxButtons(style);
    const std::size_t defaultIndex = (style & MB_DEFMASK) >> 8;
    MessageBoxRecord record;
    record.text = text;
    record.caption = caption;
    record.style = style;
    record.buttons = buttons.names;
    record.defaultButton = buttons.names.at(defaultIndex < buttons.names.size() ? defaultIndex : 0);
    if (buttons.escape >= 0) record.escapeButton = buttons.names.at(static_cast<std::size_t>(buttons.escape));
    return record;
}

} // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style)
{
    try {
        // The program's status line must be current before anything covers it.
        flushAllTexts();
        if (const std::optional<int> answer = common::takeQueuedAnswer()) {
            common::recordMessageBox(recordOf(text, caption, style));
            return *answer;
        }
        if (noDisplay()) {
            std::vector<std::string> shown;
            for (Dialog* dialog : common::activeDialogs())
                if (Dialog::Window* window = dialog->window())
                    for (std::string& line : window->programTexts()) shown.push_back(std::move(line));
            platform::writeStandardError(common::textForNobody(shown, ansiToUtf8(caption), ansiToUtf8(text)));
            return 0; // as a box that could not be shown
        }
        startOnce();
        return ::MessageBoxA(::GetDesktopWindow(), text.c_str(), caption.c_str(), style);
    } catch (...) {
        return 0;
    }
}



} // namespace gui

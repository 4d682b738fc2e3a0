/*
 * Feeds queued steps, one per timer tick, to whichever modal loop this thread is running, so that
 * a test can act on a dialog while the call that opened it has not returned. `later` fills the
 * queue and starts the timer, `tick` takes steps off, and `runApp` uses both to hand the dialog to
 * a test and close it afterwards. Queue, timer and the state of the show hook are shared by the
 * whole process, so these helpers serve one thread, one `runApp` and one `ShowWatch` at a time.
 */
#include "win32_support.h"

#include <deque>
#include <filesystem>

namespace win32_support {
namespace {

constexpr UINT kTickMs = 10;
// 500 ticks of 10 ms: a step that is not ready waits about five seconds at the least.
constexpr int kMaxWaitTicks = 500;

struct Step {
    std::function<void()> run;
    std::function<bool()> ready;
    int waited = 0;
};

std::deque<Step>& steps()
{
    static std::deque<Step> queue;
    return queue;
}

UINT_PTR g_timer = 0;

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
{
    std::deque<Step>& queue = steps();
    // With nothing left to do the timer goes; the zero lets `later` start a new one.
    if (queue.empty()) {
        ::KillTimer(nullptr, g_timer);
        g_timer = 0;
        return;
    }
    // After the 500th failed poll the step runs all the same, so the test fails on its own check
    // instead of hanging in a modal loop.
    Step& front = queue.front();
    if (front.ready && !front.ready() && ++front.waited < kMaxWaitTicks) return;
    // Taken off first: a step that runs a modal loop lets the next one run inside it.
    const std::function<void()> run = std::move(front.run);
    queue.pop_front();
    run();
}

struct Found {
    std::string caption;
    HWND window = nullptr;
};

// #32770 is the system's class for dialogs and message boxes alike. A hidden dialog does not
// match, and FALSE ends the enumeration at the first that does.
BOOL CALLBACK matchDialog(HWND window, LPARAM parameter)
{
    auto* found = reinterpret_cast<Found*>(parameter);
    char className[16] = {};
    ::GetClassNameA(window, className, sizeof className);
    if (std::string(className) == "#32770" && ::IsWindowVisible(window) && windowText(window) == found->caption) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

HHOOK g_showHook = nullptr;
std::string g_watchedCaption;
bool g_watchedShown = false;

LRESULT CALLBACK watchShow(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message) {
        // The caption is asked last: asking sends a message that comes through here too.
        const bool showing = (message->message == WM_SHOWWINDOW && message->wParam) ||
                             (message->message == WM_WINDOWPOSCHANGING &&
                              (reinterpret_cast<const WINDOWPOS*>(message->lParam)->flags & SWP_SHOWWINDOW));
        // Asking sends WM_GETTEXT, which counts as no showing, so it goes no deeper.
        if (showing && windowText(message->hwnd) == g_watchedCaption) g_watchedShown = true;
    }
    return ::CallNextHookEx(g_showHook, code, wParam, lParam);
}

} // namespace

HWND shownDialog(const std::string& caption)
{
    Found found{caption};
    ::EnumThreadWindows(::GetCurrentThreadId(), matchDialog, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

HWND profileDialog()
{
    return shownDialog("vendix");
}

void later(std::function<void()> run, std::function<bool()> ready)
{
    steps().push_back({std::move(run), std::move(ready)});
    if (!g_timer) g_timer = ::SetTimer(nullptr, 0, kTickMs, tick);
}

bool runApp(InstallerApp& app, std::vector<std::string> arguments, const std::function<void(HWND)>& whileShown)
{
    arguments.insert(arguments.begin(), "vendix");
    app.setCommandLine(arguments);
    bool shown = false;
    // Queued before InitInstance, which does not return while the dialog is open. The references
    // it captures stay valid because the queue is emptied before this function returns.
    later(
        [&] {
            const HWND dialog = profileDialog();
            shown = dialog != nullptr;
            if (!dialog) return;
            whileShown(dialog);
            // Goes in behind any steps `whileShown` queued.
            later([] {
                if (const HWND still = profileDialog()) press(still, IDCANCEL);
            });
        },
        [] { return profileDialog() != nullptr; });
    app.InitInstance();
    // A dialog that never showed leaves the steps queued: drop them.
    steps().clear();
    return shown;
}

void press(HWND dialog, int id)
{
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

std::string windowText(HWND window)
{
    char text[4096] = {};
    const int length = ::GetWindowTextA(window, text, sizeof text);
    return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string itemText(HWND dialog, int id)
{
    return windowText(::GetDlgItem(dialog, id));
}

std::vector<std::string> rows(HWND dialog)
{
    const HWND list = ::GetDlgItem(dialog, 1000);
    std::vector<std::string> texts;
    const int count = static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // One more for the terminator LB_GETTEXT writes; its result, which leaves that out, then
        // cuts the string.
        std::string text(static_cast<std::size_t>(::SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
        const auto length = ::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        texts.push_back(text);
    }
    return texts;
}

int selectedRow(HWND dialog)
{
    return static_cast<int>(::SendDlgItemMessageA(dialog, 1000, LB_GETCURSEL, 0, 0));
}

std::string systemErrorText(DWORD code)
{
    // The system allocates the text, so it is copied and then freed. On failure the pointer stays
    // null and the length zero, which gives an empty string.
    char* message = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text(message ? message : "", length);
    ::LocalFree(message);
    return text;
}

ShowWatch::ShowWatch(std::string caption)
{
    g_watchedCaption = std::move(caption);
    g_watchedShown = false;
    g_showHook = ::SetWindowsHookExA(WH_CALLWNDPROC, watchShow, nullptr, ::GetCurrentThreadId());
}

ShowWatch::~ShowWatch()
{
    ::UnhookWindowsHookEx(g_showHook);
    g_showHook = nullptr;
}

bool ShowWatch::shown() const
{
    return g_watchedShown;
}

} // namespace win32_support

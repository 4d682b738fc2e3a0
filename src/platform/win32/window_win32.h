#pragma once
// What the Win32 backend's files share: the window of one modal run and the
// helpers its pieces call one another through. Nothing outside win32/ includes it.

#include "platform/gui.h"
#include "platform/gui_common.h"

#include "res/resources.h"

#include <windows.h>

// gui.h names this member after the framework's; the header's macro would rename it.
#undef AppendMenu

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gui {

namespace win32 {

HINSTANCE moduleInstance();

// Loads the common controls before the first window is made.
void startOnce();

// The shared handle of a resource icon; null when there is none.
HICON iconHandle(int resourceId);

// A dialog template in the system's binary layout, for DialogBoxIndirectParam.
// A vector's storage is aligned for DWORD as the system requires.
std::vector<WORD> dialogTemplate(const res::DialogTemplate& tmpl);

// One screen refresh in performance-counter ticks.
LONGLONG paintInterval();

// Shows every text the program set and the screen still holds back.
void flushAllTexts();

} // namespace win32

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

    // common::runHandler; then, unless inside a paint, shows the texts it set.
    template <typename F> void handle(Message message, F&& handler, bool flush = true);
    void end(int code);

    void setText(int id, const std::string& bytes);
    std::string text(int id) const;
    void flushTexts();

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
    LONGLONG interval = win32::paintInterval();
};

template <typename F> void Dialog::Window::handle(Message message, F&& handler, bool flush)
{
    common::runHandler(*this, message, std::forward<F>(handler));
    if (flush) win32::flushAllTexts();
}

} // namespace gui

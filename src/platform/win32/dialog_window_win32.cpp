// The window of one modal run: the program's handlers run from the dialog
// procedure as the messages they stand for, and every exception they throw is
// carried back out of DoModal rather than through the system's frames.

#include "platform/win32/window_win32.h"

namespace gui {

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
        return reinterpret_cast<INT_PTR>(icon ? win32::iconHandle(icon.resourceId) : nullptr);
    }
    default: return FALSE;
    }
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

} // namespace gui

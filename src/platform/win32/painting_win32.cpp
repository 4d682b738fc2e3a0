// The program's icon, and the painting of the minimised dialog.

#include "platform/win32/window_win32.h"

#include <map>

namespace gui {

HICON win32::iconHandle(int resourceId)
{
    static std::map<int, HICON> icons; // shared resource icons: never destroyed
    const auto it = icons.find(resourceId);
    if (it != icons.end()) return it->second;
    const HICON icon = ::LoadIconA(moduleInstance(), MAKEINTRESOURCEA(resourceId));
    if (icon) icons.emplace(resourceId, icon);
    return icon;
}

Icon loadIcon(int resourceId)
{
    return win32::iconHandle(resourceId) ? Icon{resourceId} : Icon{};
}

int iconWidth()
{
    return ::GetSystemMetrics(SM_CXICON);
}
int iconHeight()
{
    return ::GetSystemMetrics(SM_CYICON);
}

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
    if (const HICON handle = win32::iconHandle(icon.resourceId)) ::DrawIcon(state_->dc, x, y, handle);
}

void Dialog::SetIcon(Icon icon, bool bigIcon)
{
    if (!window_ || !window_->hwnd) return;
    const HICON handle = icon ? win32::iconHandle(icon.resourceId) : nullptr;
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

} // namespace gui

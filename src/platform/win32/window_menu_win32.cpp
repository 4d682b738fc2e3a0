// The window's menu: the system menu as the program sees it, kept in step
// with the real one.

#include "platform/gui_common.h"
#include "platform/win32/window_win32.h"

namespace gui {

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

} // namespace gui

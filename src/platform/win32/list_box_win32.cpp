// The list box control: the list of profiles.

#include "platform/win32/window_win32.h"

namespace gui {
namespace {

HWND boundControl(const Dialog* dialog, int id)
{
    const Dialog::Window* window = dialog ? dialog->window() : nullptr;
    return window && window->hwnd ? ::GetDlgItem(window->hwnd, id) : nullptr;
}

} // namespace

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

} // namespace gui

// The dialog framework's modal run on Win32: DoModal, EndDialog, the default
// handling of a message, and the text exchange.

#include "platform/gui_common.h"
#include "platform/win32/window_win32.h"

#include <algorithm>

namespace gui {

std::string loadString(unsigned id)
{
    char buffer[1024];
    const int length = ::LoadStringA(win32::moduleInstance(), id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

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
    win32::startOnce();

    Dialog* owner = parent_ ? parent_ : active();
    const HWND ownerWindow = owner && owner->window() ? owner->window()->hwnd : nullptr;
    std::vector<Dialog*>& stack = common::activeDialogs();
    int result = -1;
    std::exception_ptr error;
    try {
        const std::vector<WORD> tmpl = win32::dialogTemplate(*layout);
        window_ = std::make_unique<Window>(*this, *layout);
        stack.push_back(this);
        const INT_PTR returned =
            ::DialogBoxIndirectParamA(win32::moduleInstance(), reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()),
                                      ownerWindow, &Window::procedure, reinterpret_cast<LPARAM>(window_.get()));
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

} // namespace gui

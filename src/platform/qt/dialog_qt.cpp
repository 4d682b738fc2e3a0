// The dialog framework's modal run on Qt: DoModal, EndDialog, the default
// handling of a message, and the text exchange.

#include "platform/gui_common.h"
#include "platform/qt/window_qt.h"

#include <algorithm>

namespace gui {

std::string loadString(unsigned id) { return std::string(res::findString(id)); }

Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

// Leaves no pointer to a destroyed dialog in the shared stack; after a finished DoModal there is
// nothing left to remove.
Dialog::~Dialog()
{
    std::vector<Dialog*>& stack = common::activeDialogs();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

// Returns the code the run was ended with, or -1 when this dialog is already running, there is no
// application or the template is unknown.
int Dialog::DoModal()
{
    if (window_ || !qt::haveApplication()) return -1;
    const res::DialogTemplate* layout = res::findDialog(templateId_);
    if (!layout) return -1;

    Dialog* owner = parent_ ? parent_ : active();
    std::vector<Dialog*>& stack = common::activeDialogs();
    int result = -1;
    std::exception_ptr error;
    try {
        window_ = std::make_unique<Window>(*this, *layout, owner ? owner->window() : nullptr);
        stack.push_back(this);
        Window& window = *window_;
        window.handle({}, [this] { OnInitDialog(); });
        // OnInitDialog has already run here, so a dialog that ends itself there keeps its own
        // result and is neither laid out nor shown.
        if (!window.ended && noDisplay()) window.end(IDNODISPLAY);
        if (!window.ended) {
            window.layOut();
            window.widget->show();
            window.widget->raise();
            if (window.firstTabStop) window.firstTabStop->setFocus(Qt::TabFocusReason);
            qt::activate(window.widget);
            // Checked again because end() quits the loop only while running is set: a window ended
            // during showing or activation would otherwise enter a loop that nothing stops.
            if (!window.ended) {
                window.running = true;
                window.loop.exec();
                window.running = false;
            }
            // The loop also stops when the application is told to quit.
            if (!window.ended) window.end(-1);
        }
        // Copied out now, as the window that holds both is destroyed below.
        result = window.result;
        error = window.error;
    } catch (...) {
        result = -1;
    }

    QWidget* ownerWidget = nullptr;
    if (owner && owner->window()) ownerWidget = owner->window()->widget.data();
    if (window_ && window_->widget) window_->widget->hide();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    // The window goes before its owner is activated, and the handler's exception is rethrown only
    // after that, so a failed run is cleaned up like any other.
    window_.reset();
    if (ownerWidget && ownerWidget->isVisible()) qt::activate(ownerWidget);

    if (error) std::rethrow_exception(error);
    return result;
}


// Outside a run there is no window and the call does nothing.
void Dialog::EndDialog(int result)
{
    if (window_) window_->end(result);
}

void Dialog::Default()
{
    if (!window_) return;
    Window& window = *window_;
    switch (window.current.kind) {
    case Window::MessageKind::SysCommand:
        // The low four bits of a system command are the system's own.
        if ((window.current.sysCommand & 0xFFF0) == SC_CLOSE) window.command(IDCANCEL);
        break;
    case Window::MessageKind::Paint:
        if (window.widget && window.current.paint) window.widget->paintDefault(window.current.paint);
        break;
    case Window::MessageKind::None:
        break;
    }
}


// Copies value to the control when m_bSaveAndValidate is false, and the control's text to value
// when it is true. An id without a stored text leaves value as it was.
void DDX_Text(DataExchange& dx, int id, std::string& value)
{
    Dialog::Window* window = dx.m_dialog.window();
    if (!window) return;
    if (!dx.m_bSaveAndValidate) {
        try {
            window->setText(id, value);
        } catch (...) {
        }
    } else if (const std::string* bytes = window->text(id)) {
        value = *bytes;
    }
}

}  // namespace gui

// Message boxes: the system's own, owned by no window, answered by a test
// through the seam, or written to standard error when nobody can see them.

#include "platform/console.h"
#include "platform/gui_common.h"
#include "platform/win32/text_win32.h"
#include "platform/win32/window_win32.h"

namespace gui {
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
        win32::flushAllTexts();
        if (const std::optional<int> answer = common::takeQueuedAnswer()) {
            common::recordMessageBox(recordOf(text, caption, style));
            return *answer;
        }
        if (noDisplay()) {
            std::vector<std::string> shown;
            for (Dialog* dialog : common::activeDialogs())
                if (Dialog::Window* window = dialog->window())
                    for (std::string& line : window->programTexts()) shown.push_back(std::move(line));
            platform::writeStandardError(
                common::textForNobody(shown, win32::ansiToUtf8(caption), win32::ansiToUtf8(text)));
            return 0; // as a box that could not be shown
        }
        win32::startOnce();
        return ::MessageBoxA(::GetDesktopWindow(), text.c_str(), caption.c_str(), style);
    } catch (...) {
        return 0;
    }
}

} // namespace gui

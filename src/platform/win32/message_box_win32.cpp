// Message boxes: the system's own, owned by no window, answered by a test
// through the seam, or written to standard error when nobody can see them.

#include "platform/gui_common.h"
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

void describeButtons(MessageBoxRecord& record, unsigned style)
{
    const BoxButtons buttons = boxButtons(style);
    const std::size_t defaultIndex = (style & MB_DEFMASK) >> 8;
    record.buttons = buttons.names;
    record.defaultButton = buttons.names.at(defaultIndex < buttons.names.size() ? defaultIndex : 0);
    if (buttons.escape >= 0) record.escapeButton = buttons.names.at(static_cast<std::size_t>(buttons.escape));
}

} // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style)
{
    try {
        // The program's status line must be current before anything covers it.
        win32::flushAllTexts();
        const std::optional<int> answer = common::answerWithoutPerson(
            text, caption, style, [style](MessageBoxRecord& record) { describeButtons(record, style); });
        if (answer) return *answer;
        win32::startOnce();
        return ::MessageBoxA(::GetDesktopWindow(), text.c_str(), caption.c_str(), style);
    } catch (...) {
        return 0;
    }
}

} // namespace gui

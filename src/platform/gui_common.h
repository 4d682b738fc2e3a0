#pragma once
// The parts of the dialog framework that need no toolkit, shared by every
// backend of gui.h.

#include "platform/gui.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui::common {

// The dialogs whose modal run is under way, innermost last.
std::vector<Dialog*>& activeDialogs();

// Runs one of the program's handlers with `message` as the one `window` is
// processing. An exception ends the run and is kept for DoModal to rethrow,
// rather than sent through the toolkit's or the system's frames.
template <typename Window, typename F> void runHandler(Window& window, typename Window::Message message, F&& handler)
{
    const typename Window::Message outer = window.current;
    window.current = message;
    try {
        handler();
    } catch (...) {
        if (!window.error) window.error = std::current_exception();
        window.end(-1);
    }
    window.current = outer;
}

// What a message box gives when no person answers it: the answer a test
// queued, with the box recorded (`describeButtons` fills in its buttons), or,
// with no display, 0 after its texts went to standard error. Nothing when a
// person must answer it.
std::optional<int> answerWithoutPerson(const std::string& text, const std::string& caption, unsigned style,
                                       const std::function<void(MessageBoxRecord&)>& describeButtons);

// Each backend defines these three.
// Whether the system lets a person see this process's windows.
bool systemShowsWindows();
// The program's bytes in UTF-8, decoded as the backend's screen decodes them.
std::string screenText(const std::string& bytes);
// The static texts the program has set in a dialog's window, as a person would
// read them, in UTF-8.
std::vector<std::string> programTexts(const Dialog::Window& window);

}  // namespace gui::common

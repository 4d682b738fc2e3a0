#pragma once
// The parts of the dialog framework that need no toolkit, shared by every
// backend of gui.h.

#include "platform/gui.h"

#include <optional>
#include <string>
#include <vector>

namespace gui::common {

// The dialogs whose modal run is under way, innermost last.
std::vector<Dialog*>& activeDialogs();

// The answer a test queued for the next message box, if any.
std::optional<int> takeQueuedAnswer();
void recordMessageBox(MessageBoxRecord record);

// Whether a test asked to run as if there were no display.
bool simulatingNoDisplay();

// What a person would have read, for standard error: each of `shownTexts` (the
// texts the program put in its dialogs) on a line of its own, then
// "CAPTION: TEXT" with the text's own line breaks and one final line feed.
// Every text is UTF-8 already.
std::string textForNobody(const std::vector<std::string>& shownTexts, const std::string& caption,
                          const std::string& text);

}  // namespace gui::common

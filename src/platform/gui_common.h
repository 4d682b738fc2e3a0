#pragma once
// The parts of the dialog framework that need no toolkit, shared by every
// backend of gui.h.

#include "platform/gui.h"

#include <optional>
#include <vector>

namespace gui::common {

// The dialogs whose modal run is under way, innermost last.
std::vector<Dialog*>& activeDialogs();

// The answer a test queued for the next message box, if any.
std::optional<int> takeQueuedAnswer();
void recordMessageBox(MessageBoxRecord record);

}  // namespace gui::common

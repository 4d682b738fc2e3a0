/*
 * Builds the program's message boxes, each passing through showMessage for its caption.
 * reportError fetches the error code and composeErrorReport turns it into text, so the wording can
 * be had without a box.
 */
#include "util/messages.h"

#include "platform/fs.h"
#include "platform/gui.h"
#include "util/paths.h"

#include <cstdio>

int showMessage(const std::string& text, unsigned style)
{
    return gui::messageBox(text, programTitle(), style);
}

int askYesNoCancel(const std::string& text) { return showMessage(text, gui::MB_ICONQUESTION | gui::MB_YESNOCANCEL); }

std::string composeErrorReport(const char* text, bool withSystemError, std::uint32_t code)
{
    std::string message;
    if (text && *text) {
        message += text;
        message += "\n\n";
    }
    // Code 0 means no error to name, so the text stands alone, its blank line included.
    if (!withSystemError || code == 0) return message;

    char number[32];
    // Code 5 gives "err: 0x00000005 (5)"; the longest result takes 29 bytes with its terminator.
    std::snprintf(number, sizeof number, "err: 0x%08X (%u)", static_cast<unsigned>(code), static_cast<unsigned>(code));
    message += number;
    std::string systemText;
    if (platform::errorText(code, systemText)) {
        message += "- ";
        message += systemText;
    }
    return message;
}

void reportError(const char* text, bool withSystemError)
{
    // Read first, since later calls may overwrite the last error.
    const std::uint32_t code = withSystemError ? platform::lastError() : 0;
    showMessage(composeErrorReport(text, withSystemError, code), gui::MB_ICONERROR);
}

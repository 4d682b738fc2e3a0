#pragma once
// Every message box of the program: captioned with the program's name and
// owned by no window of its own.

#include <cstdint>
#include <string>

// Shows `text` with the given style bits; gives the pressed button's code.
int showMessage(const std::string& text, unsigned style);

// The confirmation question: Yes, No and Cancel.
int askYesNoCancel(const std::string& text);

// The error box: `text` (may be null), then, when asked for, the last-error
// code and the system's text for it. Call it directly after the failing call.
void reportError(const char* text, bool withSystemError);

// The text of an error box for `code`: "err: 0x", 8 upper-case hexadecimal
// digits, the unsigned decimal in parentheses, then "- " and the system's text.
std::string composeErrorReport(const char* text, bool withSystemError, std::uint32_t code);

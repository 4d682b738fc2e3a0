#pragma once
// The program's texts are bytes. They are decoded here for the screen and for
// nothing else: the bytes themselves stay with the program.

#include <QString>

#include <string>

namespace gui::qt {

// Valid UTF-8 reads as UTF-8; anything else as Windows-1250, the code page the
// profiles were written in.
QString toDisplayText(const std::string& bytes);

// A control's text back as bytes (UTF-8).
std::string fromDisplayText(const QString& text);

}  // namespace gui::qt

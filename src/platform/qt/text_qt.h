#pragma once
// The program's texts are bytes. They are decoded here for the screen and for
// nothing else: the bytes themselves stay with the program.

#include <QString>

#include <string>

namespace gui::qt {

// Each valid multi-byte UTF-8 sequence reads as UTF-8, every other byte as
// Windows-1250, the code page the profiles were written in: a UTF-8 name shows
// right inside the program's Windows-1250 question.
QString toDisplayText(const std::string& bytes);

// A control's text back as bytes (UTF-8).
std::string fromDisplayText(const QString& text);

}  // namespace gui::qt

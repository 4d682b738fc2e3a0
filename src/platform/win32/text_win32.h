#pragma once
// The program's texts are bytes in the ANSI code page, as the system's ANSI
// functions take them. They are decoded here where UTF-16 or UTF-8 is needed
// (the UTF-8 through common::screenText).

#include <string>
#include <string_view>

namespace gui::win32 {

// Empty when the bytes cannot be decoded.
std::wstring ansiToWide(std::string_view bytes);

} // namespace gui::win32

#include "platform/win32/text_win32.h"

#include "platform/gui_common.h"

#include <windows.h>

namespace gui::win32 {

std::wstring ansiToWide(std::string_view bytes)
{
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

} // namespace gui::win32

std::string gui::common::screenText(const std::string& bytes)
{
    const std::wstring wide = win32::ansiToWide(bytes);
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int utf8Length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}

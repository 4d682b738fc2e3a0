#include "platform/console.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// A program of the GUI subsystem starts without a console: borrow the one of
// the command interpreter that started it, if any.
HANDLE standardHandle(DWORD which)
{
    HANDLE handle = ::GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) return handle;
    static const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (!attached) return nullptr;
    handle = ::GetStdHandle(which);
    return handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

// A console shows UTF-16; a file or pipe receives the UTF-8 bytes as they are.
bool writeTo(DWORD which, std::string_view utf8)
{
    const HANDLE handle = standardHandle(which);
    if (!handle) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const int size = static_cast<int>(utf8.size());
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
        if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
        DWORD written = 0;
        return wide.empty() || ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
    while (!utf8.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr)) return false;
        utf8.remove_prefix(written);
    }
    return true;
}

} // namespace

bool writeStandardOutput(std::string_view utf8) { return writeTo(STD_OUTPUT_HANDLE, utf8); }

bool writeStandardError(std::string_view utf8) { return writeTo(STD_ERROR_HANDLE, utf8); }

} // namespace platform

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

// A console shows UTF-16, decoded from `codePage`; a file or pipe receives
// the bytes as they are.
bool writeTo(DWORD which, std::string_view bytes, UINT codePage)
{
    const HANDLE handle = standardHandle(which);
    if (!handle) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const int size = static_cast<int>(bytes.size());
        const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
        if (length > 0) ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
        DWORD written = 0;
        return wide.empty() || ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

bool writeStandardOutput(std::string_view utf8) { return writeTo(STD_OUTPUT_HANDLE, utf8, CP_UTF8); }

bool writeStandardError(std::string_view utf8) { return writeTo(STD_ERROR_HANDLE, utf8, CP_UTF8); }

// The program's bytes are in the ANSI code page, as its windows show them.
bool writeTextForTerminal(std::string_view bytes) { return writeTo(STD_OUTPUT_HANDLE, bytes, CP_ACP); }

bool writeBytesForTerminal(std::string_view bytes) { return writeTo(STD_OUTPUT_HANDLE, bytes, CP_ACP); }

std::string terminalPath(std::string path) { return path; }

std::string textForFile(std::string_view bytes) { return std::string(bytes); }

} // namespace platform

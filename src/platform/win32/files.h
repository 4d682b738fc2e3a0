#pragma once
// What the Win32 side of the file-system layer shares: the last-error code
// kept against cleanups, and a path's parts.

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Keeps the failing call's code, also against the cleanup that follows it.
bool fail(DWORD code);
bool failWithLastError();

// The directory of `path` with its separator, "" where it has none; its name.
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

bool writeAll(HANDLE file, std::string_view content);

}  // namespace platform::win32

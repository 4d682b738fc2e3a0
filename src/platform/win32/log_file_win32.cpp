// The install log: a file written line by line as the run goes.

#include "platform/console.h"

#include "platform/win32/files.h"

#include <windows.h>

namespace platform {

using win32::fail;
using win32::failWithLastError;

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

LogFile::~LogFile()
{
    if (handle_ != -1) ::CloseHandle(handleOf(handle_));
}

bool LogFile::open(const std::string& path)
{
    // Others may read it as it grows, and a script may remove it meanwhile.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failWithLastError();
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void LogFile::useStandardOutput() { standardOutput_ = true; }

bool LogFile::writeText(std::string_view bytes)
{
    if (standardOutput_) return writeTextForTerminal(bytes) || failWithLastError();
    return write(textForFile(bytes));
}

bool LogFile::writeBytes(std::string_view bytes)
{
    if (standardOutput_) return writeBytesForTerminal(bytes) || failWithLastError();
    return write(bytes);
}

bool LogFile::write(std::string_view bytes)
{
    if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
    return win32::writeAll(handleOf(handle_), bytes) || failWithLastError();
}

}  // namespace platform

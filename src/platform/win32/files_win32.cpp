// The Win32 file-system layer's shared pieces: the last-error code, the
// system's text for it, a path's parts, the executable's path.

#include "platform/fs.h"
#include "platform/win32/files.h"

#include <algorithm>

namespace platform {

using win32::failWithLastError;

namespace {

// Per thread, as the system's own: the pool's threads ask the store at once.
thread_local std::uint32_t g_lastError = 0;

}  // namespace

namespace win32 {

// Keeps the failing call's code, also against the cleanup that follows it.
bool fail(DWORD code)
{
    setLastError(code);
    return false;
}

bool failWithLastError()
{
    return fail(::GetLastError());
}

std::string directoryOf(const std::string& path)
{
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    return path.substr(0, separator + 1);
}

std::string nameOf(const std::string& path)
{
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool writeAll(HANDLE file, std::string_view content)
{
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return false;
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace win32

std::size_t moduleFileName(char* buffer, std::size_t size)
{
    // Asked with room to spare, so that a long path is cut here, to the
    // caller's size and without a terminator, as the contract says.
    static constexpr DWORD kLongPath = 32768;
    std::string path(kLongPath, '\0');
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), kLongPath);
    if (length == 0 || length >= kLongPath) {
        failWithLastError();
        return 0;
    }
    const std::size_t copied = std::min<std::size_t>(length, size);
    std::copy_n(path.data(), copied, buffer);
    if (copied < size) buffer[copied] = '\0';
    return copied;
}

std::uint32_t lastError()
{
    return g_lastError;
}

void setLastError(std::uint32_t code)
{
    g_lastError = code;
    ::SetLastError(code);
}

bool errorText(std::uint32_t code, std::string& text)
{
    char* message = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<char*>(&message), 0, nullptr);
    // The system may deliver a buffer also when it reports failure: it is freed either way.
    const bool found = length != 0 && message;
    if (found) text.assign(message, length);
    if (message) ::LocalFree(message);
    return found;
}

}  // namespace platform

/*
 * Checks and converts text as raw bytes, leaving the terminal rules to the platform layer.
 */
#include "util/text.h"

#include "platform/console.h"
#include "platform/control_bytes.h"
#include "platform/utf8.h"
#include "util/paths.h"

bool isUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = platform::utf8SequenceAt(bytes, i);
        // Length 0 marks an invalid sequence; going on would also never advance i.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool holdsControlByte(std::string_view bytes) { return platform::holdsControlByte(bytes); }

// The platform's no-display output quotes by the same rules; they live there.
std::string quotedForTerminal(std::string_view bytes) { return platform::quotedForTerminal(bytes); }

std::string textModeBytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        // A CR already there is not looked for: CR LF becomes CR CR LF.
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

std::string shownPath(std::string path)
{
    // Cleaned before quoting, so that backslashes added by the quoting are not taken for
    // separators.
    normalizePath(path);
    return quotedForTerminal(platform::terminalPath(std::move(path)));
}

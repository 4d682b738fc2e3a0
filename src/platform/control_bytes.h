#pragma once
// Bytes that would drive a terminal rather than show on it, and the quoted
// form that shows them instead, as git's quoted paths and GNU ls write them.
// One rule for the program's reports and the platform's no-display output.

#include "platform/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct TextUnit {
    std::size_t length;  // 1, or the length of a valid UTF-8 sequence
    bool control;
};

// The character at `i` as the screen decodes the bytes: runs of valid UTF-8
// as UTF-8, other bytes as Windows-1250, whose five unassigned bytes become
// C1 controls.
inline TextUnit textUnitAt(std::string_view bytes, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return {1, lead < 0x20 || lead == 0x7F};
    const std::size_t length = utf8SequenceAt(bytes, i);
    if (length == 2) return {2, lead == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F};
    if (length != 0) return {length, false};
    return {1, lead == 0x81 || lead == 0x83 || lead == 0x88 || lead == 0x90 || lead == 0x98};
}

inline bool holdsControlByte(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const TextUnit unit = textUnitAt(bytes, i);
        if (unit.control) return true;
        i += unit.length;
    }
    return false;
}

// `bytes` unchanged when they hold no control byte; otherwise quoted whole:
// in double quotes, `\` and `"` escaped with a backslash, and each byte of a
// control character as a backslash and three octal digits.
inline std::string quotedForTerminal(std::string_view bytes)
{
    if (!holdsControlByte(bytes)) return std::string(bytes);
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const TextUnit unit = textUnitAt(bytes, i);
        for (std::size_t k = i; k < i + unit.length; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[k]);
            if (unit.control) {
                out += '\\';
                out += static_cast<char>('0' + (byte >> 6));
                out += static_cast<char>('0' + ((byte >> 3) & 7));
                out += static_cast<char>('0' + (byte & 7));
            } else {
                if (byte == '\\' || byte == '"') out += '\\';
                out += static_cast<char>(byte);
            }
        }
        i += unit.length;
    }
    out += '"';
    return out;
}

}  // namespace platform

#pragma once
// Texts as bytes: what the screen will decode them as, and what a text-mode
// write puts on the disk.

#include <string>
#include <string_view>

// True when every byte sequence is valid UTF-8 (plain ASCII is): such a text
// shows as UTF-8 everywhere. Strict: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);

// The bytes a text-mode write stores: each LF preceded by a CR.
std::string textModeBytes(std::string_view text);

#pragma once
// What a text's bytes are, as the screen will decode them.

#include <string_view>

// True when every byte sequence is valid UTF-8 (plain ASCII is): such a text
// shows as UTF-8 everywhere. Strict: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);

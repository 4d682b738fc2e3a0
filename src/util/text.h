#pragma once
// Texts as bytes: what the screen will decode them as, and what a text-mode
// write puts on the disk.

#include <string>
#include <string_view>

// True when every byte sequence is valid UTF-8 (plain ASCII is): such a text
// shows as UTF-8 everywhere. Strict: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);

// True when a byte of `bytes` would drive a terminal rather than show on it:
// a C0 control, DEL or a C1 control, as the screen decodes the bytes.
bool holdsControlByte(std::string_view bytes);

// `bytes` fit for one line of a terminal: unchanged without a control byte,
// so that a path keeps its backslashes; otherwise quoted whole, as git and
// GNU ls quote names: "a\033b" for a, ESC, b.
std::string quotedForTerminal(std::string_view bytes);

// A path of the program's as the system writes it, its separators cleaned;
// quoted when it holds a control byte, so that it shows as one line.
std::string shownPath(std::string path);

// The bytes a text-mode write stores: each LF preceded by a CR.
std::string textModeBytes(std::string_view text);

#pragma once
// The process's standard output and standard error, for texts a person reads
// in a terminal or a script's log. Texts are UTF-8; each backend writes them as
// its terminal expects.

#include <string>
#include <string_view>

namespace platform {

// False when there is no such stream or the write failed.
bool writeStandardOutput(std::string_view utf8);
bool writeStandardError(std::string_view utf8);

// The program's own bytes (Windows-1250 or UTF-8, as read from the profiles)
// on standard output, as the screen would show them: on Linux decoded and
// written in UTF-8; on Windows shown on a console, the bytes themselves when
// redirected.
bool writeTextForTerminal(std::string_view bytes);

// Bytes that a file would hold, such as a package record, kept exactly where
// the output can take bytes; only a console, which shows text, gets them decoded.
bool writeBytesForTerminal(std::string_view bytes);

// A path in the program's backslash form as the system writes paths.
std::string terminalPath(std::string path);

}  // namespace platform

#pragma once
// The process's standard output and standard error, for texts a person reads
// in a terminal or a script's log. Texts are UTF-8; each backend writes them as
// its terminal expects.

#include <string_view>

namespace platform {

// False when there is no such stream or the write failed.
bool writeStandardOutput(std::string_view utf8);
bool writeStandardError(std::string_view utf8);

}  // namespace platform

#pragma once
// The process's standard output and standard error, for texts a person reads
// in a terminal or a script's log. Texts are UTF-8; each backend writes them as
// its terminal expects.

#include <cstdint>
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

// The program's own bytes as writeTextForTerminal writes them into a file or
// a pipe: on Linux decoded into UTF-8, on Windows the bytes themselves.
std::string textForFile(std::string_view bytes);

// Where a run writes each step it carried out, as it goes: a file, created
// or emptied when it is opened, or standard output. Each write is handed to
// the system at once (a killed run's log holds all it wrote), not flushed to
// the disk.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // False with the system's code recorded where it cannot be opened for
    // writing (a directory, a missing parent); a FIFO without a reader is
    // refused at once rather than waited for.
    bool open(const std::string& path);
    void useStandardOutput();
    // As writeTextForTerminal and writeBytesForTerminal write them.
    bool writeText(std::string_view bytes);
    bool writeBytes(std::string_view bytes);

private:
    bool write(std::string_view bytes);

    std::intptr_t handle_ = -1;
    bool standardOutput_ = false;
};

}  // namespace platform

#pragma once
// What --check and --preview print: gathered and written to standard output in
// large pieces, the program's bytes left to the platform to show.

#include <string>
#include <string_view>

class TerminalReport {
public:
    TerminalReport() = default;
    ~TerminalReport() { flush(); }
    TerminalReport(const TerminalReport&) = delete;
    TerminalReport& operator=(const TerminalReport&) = delete;

    // Text as the screen shows it.
    void text(std::string_view bytes);
    // Bytes as a file holds them.
    void bytes(std::string_view bytes);
    void flush();

private:
    enum class Kind { Text, Bytes };
    void add(Kind kind, std::string_view bytes);

    std::string pending_;
    Kind kind_ = Kind::Text;
};

// A path of the program's as the system writes it, its separators cleaned.
std::string shownPath(std::string path);

// "vendix: TEXT" on standard error, for a request that cannot start.
void reportBadRequest(const std::string& text);

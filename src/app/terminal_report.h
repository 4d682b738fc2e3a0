#pragma once
// What --check and --preview print: gathered and written to standard output in
// large pieces, the program's bytes left to the platform to show.

#include "app/step_words.h"
#include "util/text.h"

#include <string>
#include <string_view>

class TerminalReport : public ReportLines {
public:
    TerminalReport() = default;
    ~TerminalReport() override { flush(); }
    TerminalReport(const TerminalReport&) = delete;
    TerminalReport& operator=(const TerminalReport&) = delete;

    void text(std::string_view bytes) override;
    void bytes(std::string_view bytes) override;
    void flush();

private:
    enum class Kind { Text, Bytes };
    void add(Kind kind, std::string_view bytes);

    std::string pending_;
    Kind kind_ = Kind::Text;
};

// The package record's bytes as a terminal may show them: its line ends kept
// as they are, each value after the first "=" quoted when it holds a control byte.
std::string shownRecord(std::string_view bytes);

// "vendix: TEXT" on standard error, for a request that cannot start; the
// caller quotes what TEXT holds from the command line or the profiles.
void reportBadRequest(const std::string& text);

// A directory a request names, or the one line on standard error that says why not.
bool isDirectoryOperand(const std::string& path);

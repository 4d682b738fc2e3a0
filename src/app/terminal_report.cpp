#include "app/terminal_report.h"

#include "platform/console.h"
#include "util/paths.h"

namespace {

constexpr std::size_t kPieceSize = 256 << 10;

}  // namespace

void TerminalReport::text(std::string_view bytes) { add(Kind::Text, bytes); }

void TerminalReport::bytes(std::string_view bytes) { add(Kind::Bytes, bytes); }

void TerminalReport::add(Kind kind, std::string_view bytes)
{
    if (kind != kind_) flush();
    kind_ = kind;
    pending_.append(bytes);
    // Callers add whole lines, so a piece never ends inside a character.
    if (pending_.size() >= kPieceSize) flush();
}

void TerminalReport::flush()
{
    if (pending_.empty()) return;
    if (kind_ == Kind::Text) platform::writeTextForTerminal(pending_);
    else platform::writeBytesForTerminal(pending_);
    pending_.clear();
}

std::string shownPath(std::string path)
{
    normalizePath(path);
    return platform::terminalPath(std::move(path));
}

void reportBadRequest(const std::string& text)
{
    // The caption of the program's boxes: the name it was started under.
    std::string title = programTitle();
    if (title.empty()) title = "vendix";
    platform::writeStandardError(title + ": " + text + "\n");
}

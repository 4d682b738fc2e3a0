#include "app/terminal_report.h"

#include "platform/console.h"
#include "platform/look.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>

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

std::string shownRecord(std::string_view bytes)
{
    std::string shown;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view line = bytes.substr(0, end);
        const bool lineFeed = end < bytes.size();
        const bool carriageReturn = lineFeed && line.ends_with('\r');
        if (carriageReturn) line.remove_suffix(1);
        // The key is the program's own; only the value came from a profile.
        const std::size_t value = line.find('=') + 1;  // 0 without one: the whole line
        shown += line.substr(0, value);
        shown += quotedForTerminal(line.substr(value));
        if (carriageReturn) shown += '\r';
        if (lineFeed) shown += '\n';
        bytes.remove_prefix(end + (lineFeed ? 1 : 0));
    }
    return shown;
}

void reportBadRequest(const std::string& text)
{
    // The caption of the program's boxes: the name it was started under.
    std::string title = programTitle();
    if (title.empty()) title = "vendix";
    platform::writeStandardError(quotedForTerminal(title) + ": " + text + "\n");
}

bool isDirectoryOperand(const std::string& path)
{
    const platform::Look look = platform::lookAt(path, true);
    if (look.kind == platform::EntryKind::Directory) return true;
    reportBadRequest((path.empty() ? std::string("''") : shownPath(path)) +
                     (look.kind == platform::EntryKind::Missing ? ": no such directory" : ": not a directory"));
    return false;
}

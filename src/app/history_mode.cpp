// vendix --history: the installs kept for a target, newest first.

#include "app/way_back_modes.h"

#include "app/terminal_report.h"
#include "util/text.h"

#include <set>

int showHistory(const WayBackRequest& request)
{
    TargetHistory history;
    if (const int status = openHistory(history, request.targetDir); status != EXIT_DONE) return status;
    TerminalReport out;
    std::vector<std::uint64_t> numbers = history.levels();
    // Walks the numbers from the back, because the newest level is the last in levels().
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        Level level;
        // A level that cannot be read gets no lines; the older ones are still listed.
        if (!history.read(*it, level)) continue;
        std::size_t deleted = 0, replaced = 0, created = 0;
        std::uint64_t bytes = 0;
        std::set<std::string> counted;
        // The three counts come from the netted steps, not from the raw list in the level, so they
        // can differ from the number of steps stored.
        for (const WayBackStep& s : nettedSteps(level.steps)) {
            if (s.kind == WayBackStep::Kind::Delete) ++deleted;
            if (s.kind == WayBackStep::Kind::Replace) ++replaced;
            if (s.kind == WayBackStep::Kind::Create) ++created;
            // Several steps may name the same kept copy, and its size must count once: two steps
            // sharing a copy of 100 bytes add 100, not 200. A step with no copy adds nothing.
            if (!s.kept.empty() && counted.insert(s.kept).second) bytes += s.before.size;
        }
        out.text(std::to_string(*it) + "  " + timeText(level.time) + "  " + quotedForTerminal(level.profileName) +
                 " from " + shownPath(level.profileDir) + (level.interrupted ? "  (the install did not end)" : "") +
                 "\n");
        out.text("    record " + (level.recordFile.empty() ? std::string("none") : shownPath(level.recordFile)) + "\n");
        out.text("    " + std::to_string(deleted) + " deleted, " + std::to_string(replaced) + " replaced, " +
                 std::to_string(created) + " created; " + std::to_string(bytes) + " bytes kept\n");
        for (const std::string& problem : level.problems) out.text("    incomplete: " + quotedForTerminal(problem) + "\n");
    }
    return EXIT_DONE;
}

// The way back's modes: what they share, and which one a request runs.

#include "app/way_back_modes.h"

#include "app/author_tools.h"
#include "app/step_words.h"
#include "app/terminal_report.h"
#include "util/text.h"

#include <ctime>

// The words of --preview, for what the undo does to each path.
Action undoActionOf(const UndoStep& u)
{
    // NotKept and Leave share "keep", as both leave the path alone; undoStepLine adds the remark
    // that tells them apart. Same leaves the switch for the return below.
    switch (u.action) {
    case UndoAction::PutBack: return Action::Replace;
    case UndoAction::Recreate: return Action::Create;
    case UndoAction::Remove: return Action::Delete;
    case UndoAction::NotKept:
    case UndoAction::Leave: return Action::Keep;
    case UndoAction::Same: break;
    }
    return Action::Same;
}

const char* undoWord(const UndoStep& u) { return actionWord(undoActionOf(u)); }

std::string undoStepLine(const UndoStep& u)
{
    std::string text = shownPath(u.path);
    if (u.action == UndoAction::NotKept) text += " (not kept at the install)";
    return previewLine(undoWord(u), text);
}

std::string refusedUndoLine(const UndoStep& u) { return previewLine("fail", shownPath(u.path) + ": changed since the install"); }

// A step refused for a change since the install counts as "fail", unless forced.
std::string undoSummary(const UndoPlan& plan, bool force)
{
    StepCounts counts;
    std::size_t changes = 0;
    for (const UndoStep& u : plan.steps) {
        // Uses the same test as the preview in undoFromCommandLine, so the counts agree with the
        // lines printed above them.
        const Action word = u.changed && !force ? Action::Fail : undoActionOf(u);
        counts.add(word);
        if (word == Action::Replace || word == Action::Create || word == Action::Delete) ++changes;
    }
    // A single refused step makes the total 0, because an unforced undo then does nothing at all.
    // Two replacements and one refusal read "0 to change", with 2 replace and 1 fail still
    // counted.
    return summaryLine(counts.of(Action::Fail) == 0 ? changes : 0, counts);
}

void say(const std::string& text) { reportBadRequest(text); }

// The history of `targetDir`, opened; otherwise the exit status and its line.
int openHistory(TargetHistory& history, const std::string& targetDir)
{
    // isDirectoryOperand has already written its line on standard error, so only the status is
    // returned.
    if (!isDirectoryOperand(targetDir)) return EXIT_WRONG_REQUEST;
    std::string problem;
    const auto waiting = [&] { say("waiting for the install or undo running in " + shownPath(targetDir)); };
    // Each outcome but Ok writes its own line and returns, so callers pass the status on without
    // adding a message.
    switch (history.open(targetDir, false, problem, waiting)) {
    case TargetHistory::Opened::Ok: break;
    case TargetHistory::Opened::None:
        say("nothing to undo for " + shownPath(targetDir) + ": no way back kept");
        return EXIT_NOTHING_KEPT;
    case TargetHistory::Opened::Remade:
        say(shownPath(targetDir) +
            " is not the directory its way back was kept for (it was removed and made again): nothing to undo");
        return EXIT_NOTHING_KEPT;
    case TargetHistory::Opened::Failed:
        say("no way back kept for " + shownPath(targetDir) + ": " + problem);
        return EXIT_FAILED;
    }
    // A history may open and hold no levels; answering that as "nothing kept" means a caller that
    // gets EXIT_DONE has at least one level.
    if (history.levels().empty()) {
        say("nothing to undo for " + shownPath(targetDir) + ": no way back kept");
        return EXIT_NOTHING_KEPT;
    }
    return EXIT_DONE;
}

std::string timeText(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    // The "?" stays when localtime cannot convert the time and returns null. The format needs 19
    // characters for a four-digit year, well within the buffer.
    char text[64] = "?";
    // localtime's result lies in storage that a later call may overwrite, so it is formatted at
    // once and not kept.
    if (const std::tm* local = std::localtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

int runWayBackRequest(const WayBackRequest& request)
{
    switch (request.mode) {
    case WayBackRequest::Mode::Undo: return undoFromCommandLine(request);
    case WayBackRequest::Mode::History: return showHistory(request);
    case WayBackRequest::Mode::Forget: return forgetTarget(request);
    case WayBackRequest::Mode::Choose: return chooseAndUndo();
    }
    // Reached only by a mode that matches no case, which is answered like a wrong command line.
    return EXIT_WRONG_REQUEST;
}

// The way back from the command line: undo the newest install into a target,
// list what is kept, or drop it.

#include "app/way_back_modes.h"

#include "app/author_tools.h"
#include "app/step_words.h"
#include "app/terminal_report.h"
#include "install/undo.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/gui.h"
#include "util/messages.h"
#include "util/text.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>

namespace {

enum WayBackStatus : int {
    EXIT_DONE = 0,
    EXIT_NOTHING_KEPT = 1,
    EXIT_WRONG_REQUEST = 2,
    EXIT_FAILED = 4,
    EXIT_CHANGED = 5,
};

// The words of --preview, for what the undo does to each path.
Action undoWordOf(const UndoStep& u)
{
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

const char* undoWord(const UndoStep& u) { return actionWord(undoWordOf(u)); }

std::string stepText(const UndoStep& u)
{
    std::string text = shownPath(u.path);
    if (u.action == UndoAction::NotKept) text += " (not kept at the install)";
    return previewLine(undoWord(u), text);
}

// A step refused for a change since the install counts as "fail", unless forced.
std::string summary(const UndoPlan& plan, bool force)
{
    StepCounts counts;
    std::size_t changes = 0;
    for (const UndoStep& u : plan.steps) {
        const Action word = u.changed && !force ? Action::Fail : undoWordOf(u);
        counts.add(word);
        if (word == Action::Replace || word == Action::Create || word == Action::Delete) ++changes;
    }
    return summaryLine(counts.of(Action::Fail) == 0 ? changes : 0, counts);
}

void say(const std::string& text) { reportBadRequest(text); }

// The history of `targetDir`, opened; otherwise the exit status and its line.
int openHistory(TargetHistory& history, const std::string& targetDir)
{
    if (!isDirectoryOperand(targetDir)) return EXIT_WRONG_REQUEST;
    std::string problem;
    const auto waiting = [&] { say("waiting for the install or undo running in " + shownPath(targetDir)); };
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
    if (history.levels().empty()) {
        say("nothing to undo for " + shownPath(targetDir) + ": no way back kept");
        return EXIT_NOTHING_KEPT;
    }
    return EXIT_DONE;
}

class PrintingObserver : public UndoObserver {
public:
    explicit PrintingObserver(TerminalReport& out) : out_(out) {}
    void undone(const UndoStep& u) override { out_.text(stepText(u)); }

private:
    TerminalReport& out_;
};

int undo(const WayBackRequest& request)
{
    TargetHistory history;
    if (const int status = openHistory(history, request.targetDir); status != EXIT_DONE) return status;
    UndoPlan plan;
    if (!planUndo(history, request.targetDir, plan)) {
        say(shownPath(request.targetDir) + ": " + failureText(platform::lastError()));
        return EXIT_FAILED;
    }
    if (plan.level.number == 0) {
        say("nothing to undo for " + shownPath(request.targetDir) + ": no way back kept");
        return EXIT_NOTHING_KEPT;
    }
    TerminalReport out;
    if (request.preview) {
        for (const UndoStep& u : plan.steps) {
            if (u.changed && !request.force) out.text(previewLine("fail", shownPath(u.path) + ": changed since the install"));
            else out.text(stepText(u));
        }
        out.text(summary(plan, request.force));
        return plan.changed && !request.force ? EXIT_CHANGED : EXIT_DONE;
    }
    std::size_t changed = 0;
    for (const UndoStep& u : plan.steps) {
        if (!u.changed) continue;
        ++changed;
        const char* what = !request.force                      ? ": changed since the install\n"
                           : u.action == UndoAction::Remove ? ": changed since the install, deleted\n"
                                                            : ": changed since the install, overwritten\n";
        platform::writeStandardError(shownPath(u.path) + what);
    }
    if (changed > 0 && !request.force) {
        say(std::to_string(changed) + (changed == 1 ? " file" : " files") + " changed since the install into " +
            shownPath(request.targetDir) + ": nothing undone (--undo --force undoes anyway)");
        return EXIT_CHANGED;
    }
    for (const UndoStep& u : plan.steps)
        if (u.action == UndoAction::NotKept)
            platform::writeStandardError(shownPath(u.path) + ": not kept at the install, left as it is\n");
    PrintingObserver observer(out);
    if (!carryOutUndo(history, request.targetDir, plan, observer)) {
        const std::uint32_t code = platform::lastError();
        out.flush();
        say("the undo stopped, everything kept for another try: " + failureText(code));
        return EXIT_FAILED;
    }
    out.text(summary(plan, true));
    return EXIT_DONE;
}

std::string timeText(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    char text[64] = "?";
    if (const std::tm* local = std::localtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

int history(const WayBackRequest& request)
{
    TargetHistory history;
    if (const int status = openHistory(history, request.targetDir); status != EXIT_DONE) return status;
    TerminalReport out;
    std::vector<std::uint64_t> numbers = history.levels();
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        Level level;
        if (!history.read(*it, level)) continue;
        std::size_t deleted = 0, replaced = 0, created = 0;
        std::uint64_t bytes = 0;
        std::set<std::string> counted;
        for (const WayBackStep& s : nettedSteps(level.steps)) {
            if (s.kind == WayBackStep::Kind::Delete) ++deleted;
            if (s.kind == WayBackStep::Kind::Replace) ++replaced;
            if (s.kind == WayBackStep::Kind::Create) ++created;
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

constexpr char kTargetKey[] = "target-dir";  // the folder --choose offers again
constexpr char kUndoCaption[] = "Choose the folder to put back";
constexpr std::size_t kChangedShown = 10;

std::string files(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// What the desktop's undo shows at its end, once it holds nothing.
struct DesktopOutcome {
    int status = EXIT_DONE;
    std::string text;
    unsigned style = gui::MB_ICONINFORMATION;
};

// The newest level of `target` judged for the desktop's undo; otherwise the
// status and the box that says why there is none.
DesktopOutcome judgeForDesktop(TargetHistory& history, const std::string& target, UndoPlan& plan)
{
    std::string problem;
    const TargetHistory::Opened opened = history.open(target, false, problem);
    const DesktopOutcome nothing{EXIT_NOTHING_KEPT, "Nothing to undo in " + target + ": no install into it was kept.",
                                 gui::MB_ICONINFORMATION};
    if (opened == TargetHistory::Opened::Remade)
        return {EXIT_NOTHING_KEPT, target + " is not the folder its way back was kept for: it was removed and made again.",
                gui::MB_ICONWARNING};
    if (opened == TargetHistory::Opened::Failed)
        return {EXIT_FAILED, "The way back of " + target + " cannot be read: " + problem, gui::MB_ICONERROR};
    if (opened == TargetHistory::Opened::None || history.levels().empty()) return nothing;
    if (!planUndo(history, target, plan))
        return {EXIT_FAILED, "The undo cannot look at " + target + ": " + failureText(platform::lastError()),
                gui::MB_ICONERROR};
    if (plan.level.number == 0) return nothing;
    return {};
}

// What the person said yes to is what the undo does: the same level, each
// path to be treated alike.
bool sameUndo(const UndoPlan& a, const UndoPlan& b)
{
    if (a.level.number != b.level.number || a.level.time != b.level.time || a.steps.size() != b.steps.size())
        return false;
    for (std::size_t i = 0; i < a.steps.size(); ++i)
        if (a.steps[i].path != b.steps[i].path || a.steps[i].action != b.steps[i].action ||
            a.steps[i].changed != b.steps[i].changed)
            return false;
    return true;
}

// --choose-undo, the desktop's second action: a folder from the chooser, what
// the undo would do, a question, the undo, and what came back. No box waits
// while the target is held: it is judged, let go of for the question, and
// judged again once the answer is in.
int chooseAndUndo()
{
    if (gui::noDisplay()) {
        showMessage("no display to choose the folder on", gui::MB_ICONERROR);
        return EXIT_FAILED;
    }
    const std::optional<std::string> chosen = gui::chooseFolder(kUndoCaption, gui::lastChoice(kTargetKey));
    if (!chosen) return EXIT_NOTHING_KEPT;
    const std::string& target = *chosen;
    UndoPlan asked;
    DesktopOutcome outcome;
    {
        TargetHistory history;
        outcome = judgeForDesktop(history, target, asked);
    }
    if (outcome.status != EXIT_DONE) {
        showMessage(outcome.text, outcome.style);
        return outcome.status;
    }
    std::size_t putBack = 0, removed = 0;
    std::string changed, steps;
    std::size_t changedCount = 0, stepCount = 0;
    for (const UndoStep& u : asked.steps) {
        if (u.action == UndoAction::PutBack || u.action == UndoAction::Recreate) ++putBack;
        if (u.action == UndoAction::Remove) ++removed;
        if (u.action != UndoAction::Same && stepCount++ < kChangedShown)
            steps += std::string("\n") + undoWord(u) + " " + shownPath(u.path);
        if (u.changed && changedCount++ < kChangedShown) changed += "\n" + shownPath(u.path);
    }
    if (stepCount > kChangedShown) steps += "\nand " + std::to_string(stepCount - kChangedShown) + " more";
    if (changedCount > kChangedShown) changed += "\nand " + std::to_string(changedCount - kChangedShown) + " more";
    std::string question = "Undo the install of \"" + asked.level.profileName + "\" of " + timeText(asked.level.time) +
                           " in " + target + "?\n\nIt puts back " + files(putBack) + " and removes " +
                           std::to_string(removed) + ":" + steps;
    if (!changed.empty()) question += "\n\nThese files changed since the install, and the undo overwrites them:" + changed;
    if (showMessage(question, gui::MB_ICONQUESTION | gui::MB_YESNOCANCEL) != gui::IDYES) return EXIT_NOTHING_KEPT;

    {
        TargetHistory history;
        UndoPlan plan;
        outcome = judgeForDesktop(history, target, plan);
        struct Quiet : UndoObserver {
            void undone(const UndoStep&) override {}
        } quiet;
        if (outcome.status != EXIT_DONE) {
            // Said below, as it is.
        } else if (!sameUndo(plan, asked)) {
            outcome = {EXIT_CHANGED, "Another install or undo changed " + target + " while you were asked: nothing was undone.",
                       gui::MB_ICONWARNING};
        } else if (!carryOutUndo(history, target, plan, quiet)) {
            outcome = {EXIT_FAILED,
                       "The undo stopped: " + failureText(platform::lastError()) +
                           "\n\nEverything is kept: undo again to finish.",
                       gui::MB_ICONERROR};
        } else {
            outcome.text = target + " is back as it was before the install of \"" + plan.level.profileName + "\": " +
                           files(putBack) + " put back, " + std::to_string(removed) + " removed.";
        }
    }
    if (outcome.status == EXIT_DONE) gui::keepLastChoice(kTargetKey, target);
    showMessage(outcome.text, outcome.style);
    return outcome.status;
}

int forget(const WayBackRequest& request)
{
    TargetHistory history;
    if (const int status = openHistory(history, request.targetDir); status != EXIT_DONE) return status;
    if (!platform::removeTree(history.directory())) {
        say(shownPath(request.targetDir) + ": " + failureText(platform::lastError()));
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

int runWayBackRequest(const WayBackRequest& request)
{
    switch (request.mode) {
    case WayBackRequest::Mode::Undo: return undo(request);
    case WayBackRequest::Mode::History: return history(request);
    case WayBackRequest::Mode::Forget: return forget(request);
    case WayBackRequest::Mode::Choose: return chooseAndUndo();
    }
    return EXIT_WRONG_REQUEST;
}

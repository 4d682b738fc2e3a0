// vendix --choose-undo, the desktop's second action.

#include "app/way_back_modes.h"

#include "app/author_tools.h"
#include "platform/fs.h"
#include "platform/gui.h"
#include "util/messages.h"
#include "util/text.h"

namespace {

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
}  // namespace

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
        if (outcome.status == EXIT_DONE && !sameUndo(plan, asked)) {
            outcome = {EXIT_CHANGED, "Another install or undo changed " + target + " while you were asked: nothing was undone.",
                       gui::MB_ICONWARNING};
        } else if (outcome.status == EXIT_DONE && !carryOutUndo(history, target, plan, quiet)) {
            outcome = {EXIT_FAILED,
                       "The undo stopped: " + failureText(platform::lastError()) +
                           "\n\nEverything is kept: undo again to finish.",
                       gui::MB_ICONERROR};
        } else if (outcome.status == EXIT_DONE) {
            outcome.text = target + " is back as it was before the install of \"" + plan.level.profileName + "\": " +
                           files(putBack) + " put back, " + std::to_string(removed) + " removed.";
        }
    }
    if (outcome.status == EXIT_DONE) gui::keepLastChoice(kTargetKey, target);
    showMessage(outcome.text, outcome.style);
    return outcome.status;
}

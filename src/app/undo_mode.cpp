// vendix --undo: the newest install into a target taken back, or previewed.

#include "app/way_back_modes.h"

#include "app/author_tools.h"
#include "app/install_log.h"
#include "app/step_words.h"
#include "app/terminal_report.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "util/text.h"

namespace {

// Each change on standard output, and with a log every step there as it is
// done; a log on standard output is then all that goes there.
class PrintingObserver : public UndoObserver {
public:
    PrintingObserver(TerminalReport& out, InstallLog& log) : out_(out), log_(log) {}
    void undone(const UndoStep& u) override
    {
        // Where the log itself goes to standard output, the line is left to it, or each step would
        // appear there twice.
        if (!log_.toStandardOutput()) out_.text(undoStepLine(u));
        log_.step(undoActionOf(u), undoStepLine(u));
    }
    void leftAsItIs(const UndoStep& u) override { log_.step(undoActionOf(u), undoStepLine(u)); }
    // Goes to the log alone; undoFromCommandLine tells standard error once carryOutUndo has
    // returned.
    void failedAt(const UndoStep& u, std::uint32_t code) override
    {
        log_.step(Action::Fail, previewLine("fail", shownPath(u.path) + ": " + failureText(code)));
    }

private:
    TerminalReport& out_;
    InstallLog& log_;
};

}  // namespace

int undoFromCommandLine(const WayBackRequest& request)
{
    InstallLog log;
    // Opened before the history is touched, so a log that cannot be written stops the undo with
    // nothing changed. A preview opens none.
    if (!request.preview && !log.openRequested()) return EXIT_LOG_REFUSED;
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
    // The preview returns before any change, with the status an unforced run would give for
    // changed files: EXIT_CHANGED. With force, such a step is shown as the action it would get.
    if (request.preview) {
        for (const UndoStep& u : plan.steps) {
            if (u.changed && !request.force) out.text(refusedUndoLine(u));
            else out.text(undoStepLine(u));
        }
        out.text(undoSummary(plan, request.force));
        return plan.changed && !request.force ? EXIT_CHANGED : EXIT_DONE;
    }
    std::size_t changed = 0;
    // Goes through the whole plan before anything is undone, so each changed file is named, not
    // just the first.
    for (const UndoStep& u : plan.steps) {
        if (!u.changed) continue;
        ++changed;
        // Logged as failed only when the undo is about to be refused; a forced step reaches the
        // log through the observer as it is carried out.
        if (!request.force) log.step(Action::Fail, refusedUndoLine(u));
        const char* what = !request.force                      ? ": changed since the install\n"
                           : u.action == UndoAction::Remove ? ": changed since the install, deleted\n"
                                                            : ": changed since the install, overwritten\n";
        platform::writeStandardError(shownPath(u.path) + what);
    }
    // One changed file refuses the whole undo, including the steps whose files are untouched.
    if (changed > 0 && !request.force) {
        log.summary();
        say(std::to_string(changed) + (changed == 1 ? " file" : " files") + " changed since the install into " +
            shownPath(request.targetDir) + ": nothing undone (--undo --force undoes anyway)");
        return EXIT_CHANGED;
    }
    for (const UndoStep& u : plan.steps)
        if (u.action == UndoAction::NotKept)
            platform::writeStandardError(shownPath(u.path) + ": not kept at the install, left as it is\n");
    PrintingObserver observer(out, log);
    if (!carryOutUndo(history, request.targetDir, plan, observer)) {
        // Read first, since flushing and logging may themselves replace the last error.
        const std::uint32_t code = platform::lastError();
        // TerminalReport holds text back until a large piece is full, so without this the steps
        // already undone could appear after the message that the undo stopped.
        out.flush();
        log.summary();
        say("the undo stopped, everything kept for another try: " + failureText(code));
        return EXIT_FAILED;
    }
    // Passing true is right without force too: a plan with changed steps has returned by now, so
    // none is left to count as "fail".
    if (!log.toStandardOutput()) out.text(undoSummary(plan, true));
    log.summary();
    // The undo itself is done here; an incomplete log still changes the exit status, so a script
    // learns of it.
    return log.whole() ? EXIT_DONE : EXIT_LOG_REFUSED;
}

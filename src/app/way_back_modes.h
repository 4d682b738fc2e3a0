#pragma once
// vendix --undo, --history, --forget and --choose-undo: the way back kept
// for a target. The first three write to standard output and standard error
// only and never start the toolkit; each returns its exit status.

#include "app/command_line.h"
#include "install/plan.h"
#include "install/undo.h"

#include <cstdint>
#include <string>

// What the way back's modes return, for scripts.
enum WayBackStatus : int {
    EXIT_DONE = 0,
    EXIT_NOTHING_KEPT = 1,   // nothing kept, or the directory was made again
    EXIT_WRONG_REQUEST = 2,  // a wrong command line, or the target is no directory
    EXIT_FAILED = 4,         // a failure, such as a full disk
    EXIT_CHANGED = 5,        // files changed since the install: nothing undone
    EXIT_LOG_REFUSED = 6,    // the install log asked for cannot be written
};

int runWayBackRequest(const WayBackRequest& request);

int undoFromCommandLine(const WayBackRequest& request);
int showHistory(const WayBackRequest& request);
int forgetTarget(const WayBackRequest& request);
int chooseAndUndo();

// What the modes share: the target's history opened (otherwise the status
// and its line on standard error), the undo's words, a level's time.
int openHistory(TargetHistory& history, const std::string& targetDir);
Action undoActionOf(const UndoStep& u);
const char* undoWord(const UndoStep& u);
std::string undoStepLine(const UndoStep& u);
// A step an undo refuses, unforced, for a change since the install.
std::string refusedUndoLine(const UndoStep& u);
std::string undoSummary(const UndoPlan& plan, bool force);
std::string timeText(std::int64_t seconds);
void say(const std::string& text);

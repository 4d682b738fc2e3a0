#pragma once
// An undo: the newest level of a target's way back, judged against what the
// target holds now, then carried out file by file.

#include "install/way_back.h"

#include <cstdint>
#include <string>
#include <vector>

enum class UndoAction {
    PutBack,   // the kept file back over what is there
    Recreate,  // the kept file back where nothing is
    Remove,    // what the install made goes
    Same,      // already as it was before the install
    NotKept,   // nothing was kept to give back: left as it is
    Leave,     // a directory the install made that holds what the undo leaves
};

struct UndoStep {
    WayBackStep step;
    UndoAction action = UndoAction::Same;
    bool changed = false;  // what is there is not what the install left
    bool move = false;     // the kept file itself may go back: nothing else names it
    std::string path;      // as shown: the target's path and the entry
};

struct UndoPlan {
    Level level;
    std::vector<UndoStep> steps;  // in the order they are undone
    bool changed = false;
};

// What the undo does with `u.step`, the path holding `now`: its action, and
// whether what is there is not what the install left. `keptThere`: the step's
// kept file is in the store. `between`: what the path was after each earlier
// step of an install killed midway, whose last steps may never have been made.
void judgeUndoStep(UndoStep& u, const platform::FileFacts& now, bool keptThere,
                   const std::vector<platform::FileFacts>& between = {});

// The newest level's steps, judged; false with the system's code recorded
// where the target or the level cannot be read. A plan of level 0: nothing
// to undo.
bool planUndo(TargetHistory& history, const std::string& targetDir, UndoPlan& plan);

class UndoObserver {
public:
    virtual ~UndoObserver() = default;
    // Each step once it is in place in the target.
    virtual void undone(const UndoStep& step) = 0;
    // A step that changes nothing (Same, NotKept), as the undo reaches it.
    virtual void leftAsItIs(const UndoStep&) {}
    // The step the undo stops at, and the code it failed with.
    virtual void failedAt(const UndoStep&, std::uint32_t) {}
};

// Carries out every step that changes something (the changed ones too:
// the caller decides whether to go on over them), flushes, and then drops
// the level. False at the first failure, with its code recorded and the
// level kept for the next try. A directory found holding something new
// since the plan is left, and its step says so.
bool carryOutUndo(TargetHistory& history, const std::string& targetDir, UndoPlan& plan, UndoObserver& observer);

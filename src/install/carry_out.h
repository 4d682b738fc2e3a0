#pragma once
// The install, carried out without a dialog: the passes of its plan, each
// step through the copy engine, reported to an observer.

#include "install/plan.h"

#include <cstdint>
#include <string>
#include <vector>

class InstallKeeping;

class InstallObserver {
public:
    virtual ~InstallObserver() = default;
    // Each file before anything is done with it: a delete's path, a copy's "SRC -> DST".
    virtual void status(const std::string& text) = 0;
    // The pass stops: the code of the failed call, which the error box shows.
    virtual void failed(std::uint32_t code) = 0;
};

// Hears each step an install carried out, in the plan's terms, once it is
// in place in the target (before the pass's flush) or passed over: the
// install log. A stop is its last step, a Fail.
class StepListener {
public:
    virtual ~StepListener() = default;
    virtual void carried(const PlannedStep& step) = 0;
    // The record, written or found holding its bytes already.
    virtual void recorded(const std::string& bytes, bool same) = 0;
    // The install is over: after its last step or its stop. `recordNamed`:
    // a record file was named.
    virtual void ended(bool recordNamed) = 0;
};

// Deletes each file of `files` from `dstDir` where the plan would; every
// failure is passed over. True. With `keep`, each step's way back is kept
// there before the step; with `listener`, each step is told once made.
bool runDeletePass(std::string dstDir, const std::vector<std::string>& files, InstallObserver& observer,
                   InstallKeeping* keep = nullptr, StepListener* listener = nullptr);

// Copies each file from `srcDir` into `dstDir`, in list order, creating its
// one missing directory; the add pass (`failIfExists`) passes over the
// failures silentInAddPass names. False after a stop.
bool runCopyPass(std::string srcDir, std::string dstDir, const std::vector<std::string>& files, bool failIfExists,
                 InstallObserver& observer, InstallKeeping* keep = nullptr, StepListener* listener = nullptr);

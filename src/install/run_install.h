#pragma once
// The whole install without a dialog: its way back, the delete pass, the two
// copy passes and the record, reported to an observer. The dialog, the
// unattended path and the tests all run it.

#include "app/profiles.h"
#include "install/carry_out.h"

#include <cstdint>
#include <string>

struct InstallResult {
    bool complete = false;      // all three passes ran to their end
    bool recorded = true;       // the named record was written (true when none was named)
    std::uint32_t failure = 0;  // the code of the call a pass stopped at; 0 for none
};

// Nothing of the install (its target's lock, its files) is held once this
// returns: the caller shows a failure only then, so that nobody else waits
// on the person who reads it.
// With `listener`, each step is told once it is done, and the end.
InstallResult runInstall(const std::string& targetDir, const Profile& profile, const std::string& packageFile,
                         InstallObserver& observer, StepListener* listener = nullptr);

// vendix --forget: everything kept for a target dropped.

#include "app/way_back_modes.h"

#include "app/author_tools.h"
#include "platform/fs.h"
#include "platform/keep.h"
#include "util/text.h"

int forgetTarget(const WayBackRequest& request)
{
    TargetHistory history;
    if (const int status = openHistory(history, request.targetDir); status != EXIT_DONE) return status;
    // Removes the history's whole directory, so no level is spared. It must follow openHistory,
    // whose status has already ended the run if there is nothing to remove.
    if (!platform::removeTree(history.directory())) {
        say(shownPath(request.targetDir) + ": " + failureText(platform::lastError()));
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

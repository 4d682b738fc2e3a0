// Starting the system's controls, and whether anybody can see the windows.

#include "platform/gui_common.h"
#include "platform/win32/window_win32.h"

#include <commctrl.h>

namespace gui {

// A scheduled task that runs whether or not the user is logged on, a service
// or a CI runner has a window station nobody sees: a box there would wait for ever.
bool common::systemShowsWindows()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

namespace win32 {

HINSTANCE moduleInstance()
{
    return ::GetModuleHandleA(nullptr);
}

// Loads the version 6 common controls that the manifest asks for before the
// first window is made; a run that shows none never needs them.
void startOnce()
{
    static const bool started = [] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        return ::InitCommonControlsEx(&controls) != FALSE;
    }();
    (void)started;
}

} // namespace win32

void initialize(int&, char**)
{
    win32::startOnce();
}

} // namespace gui

#pragma once
// Drives the real Win32 dialogs from inside the test process: steps run from
// a thread timer, which every modal loop (a dialog's or a message box's)
// dispatches, and find the windows among this thread's own.

#include "app/installer_app.h"
#include "platform/gui.h"

#include "../support/temp_dir.h"

#include <windows.h>
#undef AppendMenu

#include <functional>
#include <string>
#include <vector>

namespace win32_support {

// A visible dialog of this thread with `caption`, or null.
HWND shownDialog(const std::string& caption);
HWND profileDialog();

// Runs `steps` from inside the modal loop that is running once `ready` holds
// (at once when none is given), after every step queued before it.
void later(std::function<void()> steps, std::function<bool()> ready = {});

// Runs start-up with `arguments` after the program's own name. `whileShown`
// runs once the profile dialog is on screen; the dialog is closed afterwards
// if the steps left it open. Returns whether the dialog was ever shown.
bool runApp(InstallerApp& app, std::vector<std::string> arguments, const std::function<void(HWND)>& whileShown);

// What a click on a dialog's button sends.
void press(HWND dialog, int id);

std::string windowText(HWND window);
std::string itemText(HWND dialog, int id);
std::vector<std::string> rows(HWND dialog);
int selectedRow(HWND dialog);

// The system's text for an error code, asked directly.
std::string systemErrorText(DWORD code);

// Whether a dialog with `caption` of this thread was shown while it lived.
class ShowWatch {
  public:
    explicit ShowWatch(std::string caption);
    ~ShowWatch();
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;
    bool shown() const;
};

using Fixture = testing_support::ProfileFixture;

} // namespace win32_support

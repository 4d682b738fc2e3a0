#pragma once
// Drives the real dialogs under Qt's offscreen platform.

#include "app/installer_app.h"

#include "../support/temp_dir.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <functional>
#include <string>
#include <vector>

namespace gui_support {

// The visible window of a dialog template, or null.
QDialog* shownDialog(int templateId);

template <typename T> T* control(QDialog* dialog, int id)
{
    return dialog ? dialog->findChild<T*>(QStringLiteral("control_%1").arg(id)) : nullptr;
}

// Runs start-up with `arguments` after the program's own name. `whileShown`
// runs once the profile dialog is on screen; the dialog is closed afterwards
// if the steps left it open. Returns whether the dialog was ever shown.
bool runApp(InstallerApp& app, std::vector<std::string> arguments, const std::function<void(QDialog*)>& whileShown);

// Runs `steps` from inside the next modal loop (a dialog's or a message box's).
void later(std::function<void()> steps);

// The status line's text as it is on screen.
QString statusText(QDialog* dialog);

// A path the program holds (UTF-8, backslashes) as the status line shows it.
QString onScreen(const std::string& path);

// A path as the install builds it: separators cleaned.
std::string normalized(std::string path);

// The confirmation question before the profile's name.
extern const std::string kQuestion;

using Fixture = testing_support::ProfileFixture;

}  // namespace gui_support

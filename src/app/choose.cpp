// vendix --choose, the way in from the desktop's menu: the folders come from
// the system's choosers, which offer the last choices again, and the run is
// then the one "vendix ROOT TARGET [RECORD]" makes. Only this run reads or
// writes the settings file.

#include "app/installer_app.h"

#include "platform/gui.h"
#include "util/messages.h"

#include <optional>
#include <string>

namespace {

constexpr char kRootKey[] = "profiles-root";
constexpr char kTargetKey[] = "target-dir";
constexpr char kRecordKey[] = "record-file";

constexpr char kNoDisplay[] = "no display to choose the folders on";
constexpr char kRootCaption[] = "Choose the profiles root";
constexpr char kTargetCaption[] = "Choose the target directory";
constexpr char kRecordCaption[] = "Choose the package record file";
constexpr char kRecordQuestion[] =
    "Write a package record after the install?\n\nIt names the installed profile and its directory.";

std::string noProfileText(const std::string& root)
{
    return "There is no profile in " + root +
           ".\n\nA profile is a folder with a text file named config whose line \"=NAME\" names it. "
           "Choose the folder that holds the profile folders.";
}

std::string installedText(const std::string& name, const std::string& target, const std::string& record,
                          bool recorded)
{
    std::string text = "The profile \"" + name + "\" is installed in " + target + ".";
    if (!recorded) text += "\n\nThe package record could not be written to " + record + ".";
    return text;
}

}  // namespace

// A cancelled chooser or question ends the run as start-up without a dialog does.
InstallStatus InstallerApp::chooseAndInstall()
{
    if (!log_.openRequested()) return EXIT_NO_LOG;
    if (gui::noDisplay()) {
        showMessage(kNoDisplay, gui::MB_ICONERROR);
        return EXIT_NO_DISPLAY;
    }

    // A person just chose this root, so one without a profile is told so,
    // and may choose again.
    std::string root = gui::lastChoice(kRootKey);
    for (;;) {
        const std::optional<std::string> chosen = gui::chooseFolder(kRootCaption, root);
        if (!chosen) return EXIT_NO_DIALOG;
        root = *chosen;
        profiles.clear();
        loadProfiles(root, profiles);
        if (!profiles.empty()) break;
        showMessage(noProfileText(root), gui::MB_ICONWARNING);
    }

    const std::optional<std::string> target = gui::chooseFolder(kTargetCaption, gui::lastChoice(kTargetKey));
    if (!target) return EXIT_NO_DIALOG;

    std::string record;
    const int answer = showMessage(kRecordQuestion, gui::MB_ICONQUESTION | gui::MB_YESNOCANCEL);
    if (answer == gui::IDYES) {
        const std::optional<std::string> chosen = gui::chooseFileToSave(kRecordCaption, gui::lastChoice(kRecordKey));
        if (!chosen) return EXIT_NO_DIALOG;
        record = *chosen;
    } else if (answer != gui::IDNO) {
        return EXIT_NO_DIALOG;
    }

    // Kept before the install, so that a failed one is offered the same folders again.
    gui::keepLastChoice(kRootKey, root);
    gui::keepLastChoice(kTargetKey, *target);
    if (!record.empty()) gui::keepLastChoice(kRecordKey, record);

    profilesRoot = root;
    targetDir = *target;
    packageFile = record;
    std::string installed;
    const InstallStatus status = runProfileDialog(&installed);
    if (status == EXIT_INSTALLED || status == EXIT_RECORD_NOT_WRITTEN) {
        const bool recorded = status == EXIT_INSTALLED;
        showMessage(installedText(installed, targetDir, packageFile, recorded),
                    recorded ? gui::MB_ICONINFORMATION : gui::MB_ICONWARNING);
    }
    return status;
}

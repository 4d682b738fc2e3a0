#pragma once
// The application object: the command line, its checks, the catalogue and the
// one modal run of the profile dialog.

#include "app/command_line.h"
#include "app/install_log.h"
#include "app/profiles.h"

#include <string>
#include <vector>

// What an install from the command line or from --choose returns, for scripts.
enum InstallStatus : int {
    EXIT_INSTALLED = 0,          // a complete install, its record written when one was named
    EXIT_NO_DIALOG = 1,          // start-up ended without a dialog
    EXIT_NOT_INSTALLED = 2,      // the dialog ended without a complete install
    EXIT_RECORD_NOT_WRITTEN = 3, // a complete install whose record could not be written
    EXIT_NO_DISPLAY = 4,         // a person was needed and there was no display
    EXIT_NO_LOG = 6,             // the install log asked for cannot be written
};

class InstallerApp {
public:
    InstallerApp();
    ~InstallerApp();
    InstallerApp(const InstallerApp&) = delete;
    InstallerApp& operator=(const InstallerApp&) = delete;

    // The arguments as the run time split them, the program's own first.
    void setCommandLine(std::vector<std::string> arguments);

    // The whole run: reads the command line, builds the catalogue and shows the
    // dialog when there is a profile. Always false: no message loop follows.
    bool InitInstance();

    std::string getProfilesRoot() const { return profilesRoot; }
    std::string getTargetDir() const { return targetDir; }
    std::string getPackageFile() const { return packageFile; }
    std::string getPackageName() const { return packageName; }
    std::vector<Profile> getProfiles() const { return profiles; }
    // The catalogue itself, for reading without a copy of every profile.
    const std::vector<Profile>& profileCatalogue() const { return profiles; }

    // Where the install tells each step it carried out; null without a log.
    StepListener* installLog() { return log_.active() ? &log_ : nullptr; }

    // The run's exit status, in the terms of the mode it ran.
    int exitStatus() const { return exitStatus_; }

    // The application object of this run, as the dialogs reach it.
    static InstallerApp* current();

private:
    // The modes that install, each giving the run's exit status; the others
    // need nothing of the application object.
    InstallStatus installFromCommandLine(const InstallRequest& request);
    // --choose: the folders from choosers instead of the command line.
    InstallStatus chooseAndInstall();

    // The profile dialog's one modal run over the catalogue, and the exit
    // status it leads to; the profile it installed when it did.
    InstallStatus runProfileDialog(std::string* installedName);
    void reportNoDisplay(bool profileMatched);

    std::string profilesRoot;
    std::string targetDir;
    std::string packageFile;
    std::string packageName;
    std::vector<Profile> profiles;

    InstallLog log_;
    std::vector<std::string> arguments_;
    int exitStatus_ = EXIT_NO_DIALOG;
    InstallerApp* previous_ = nullptr;
};

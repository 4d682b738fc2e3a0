#include "app/installer_app.h"

#include "ui/profile_dialog.h"
#include "util/paths.h"

namespace {

constexpr std::string_view kPackagePrefix = "/packg=";

InstallerApp* g_current = nullptr;

}  // namespace

InstallerApp::InstallerApp() : previous_(g_current) { g_current = this; }

InstallerApp::~InstallerApp() { g_current = previous_; }

InstallerApp* InstallerApp::current() { return g_current; }

void InstallerApp::setCommandLine(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

// Each path is tested before the next argument is even read; a failed test
// ends start-up silently.
bool InstallerApp::readCommandLine()
{
    const std::size_t count = arguments_.size();
    if (count >= 2) {
        profilesRoot = arguments_[1];
        if (!pathExists(profilesRoot)) return false;
    }
    if (count >= 3) {
        targetDir = arguments_[2];
        if (!pathExists(targetDir)) return false;
    }
    for (std::size_t i = 3; i < count; ++i) {
        const std::string& argument = arguments_[i];
        if (argument.starts_with(kPackagePrefix)) packageName = argument.substr(kPackagePrefix.size());
        else packageFile = argument;
    }
    return true;
}

bool InstallerApp::InitInstance()
{
    exitStatus_ = EXIT_NO_DIALOG;
    if (!readCommandLine()) return false;
    loadProfiles(profilesRoot, profiles);
    if (profiles.empty()) return false;

    ProfileDialog dialog;
    dialog.DoModal();  // OK, Storno and closing the window all lead on alike
    switch (dialog.outcome()) {
    case InstallOutcome::Installed: exitStatus_ = EXIT_INSTALLED; break;
    case InstallOutcome::RecordNotWritten: exitStatus_ = EXIT_RECORD_NOT_WRITTEN; break;
    case InstallOutcome::None: exitStatus_ = EXIT_NOT_INSTALLED; break;
    }
    return false;
}

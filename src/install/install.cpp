#include "app/installer_app.h"
#include "install/run_install.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"

namespace {

// Windows-1250 bytes: 0xF8 is "r" with caron, 0xFD is "y" with acute.
constexpr char kQuestion[] = "Opravdu si p\xF8" "ejete nainstalovat zvolen\xFD profil?\n\n";

}  // namespace

void ProfileDialog::OnOK()
{
    if (m_installing) return;
    m_installing = true;
    install();
    m_installing = false;
}

void ProfileDialog::install()
{
    InstallerApp* app = InstallerApp::current();
    const int row = m_list.GetCurSel();
    if (row < 0 || !app) return;
    const std::vector<Profile>& profiles = app->profileCatalogue();
    if (profiles.empty() || static_cast<std::size_t>(row) >= profiles.size()) return;
    const std::string targetDir = app->getTargetDir();
    // The catalogue is read once, before the dialog: the chosen profile stays as it is.
    const Profile& profile = profiles[static_cast<std::size_t>(row)];

    if (m_autoInstall == 0 && askYesNoCancel(kQuestion + profile.name) != gui::IDYES) return;

    DialogObserver observer(*this);
    const InstallResult result =
        runInstall(targetDir, profile, app->getPackageFile(), observer, app->installLog());
    if (!result.complete) return;
    m_outcome = result.recorded ? InstallOutcome::Installed : InstallOutcome::RecordNotWritten;
    gui::Dialog::OnOK();
}

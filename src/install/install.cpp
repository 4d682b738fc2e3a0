#include "app/installer_app.h"
#include "app/profile_format.h"
#include "install/package_record.h"
#include "install/way_back.h"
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
    const InstallerApp* app = InstallerApp::current();
    const int row = m_list.GetCurSel();
    if (row < 0 || !app) return;
    const std::vector<Profile>& profiles = app->profileCatalogue();
    if (profiles.empty() || static_cast<std::size_t>(row) >= profiles.size()) return;
    const std::string targetDir = app->getTargetDir();
    // A copy of the chosen profile alone: the whole catalogue can be large.
    const Profile profile = profiles[static_cast<std::size_t>(row)];

    if (m_autoInstall == 0 && askYesNoCancel(kQuestion + profile.name) != gui::IDYES) return;

    const std::string packageFile = app->getPackageFile();
    // Kept from the first step on, also when a copy stops the install.
    InstallKeeping keeping;
    if (keepingWanted()) keeping.begin(targetDir, profile, packageFile);
    m_keeping = keeping.active() ? &keeping : nullptr;
    const bool copied = carryOut(targetDir, profile);
    bool recorded = true;
    if (copied && !packageFile.empty()) {
        keeping.keepRecord(packageFile);
        recorded = writeTextFile(packageFile, composePackageRecord(profile), std::ios_base::out);
        keeping.recordWritten();
    }
    m_keeping = nullptr;
    keeping.finish();
    if (!copied) return;
    m_outcome = recorded ? InstallOutcome::Installed : InstallOutcome::RecordNotWritten;
    gui::Dialog::OnOK();
}

bool ProfileDialog::carryOut(const std::string& targetDir, const Profile& profile)
{
    deleteFiles(targetDir, profile.deleteList);
    if (!copyFiles(profile.dir, targetDir, profile.replaceList, false)) return false;
    return copyFiles(profile.dir, targetDir, profile.addList, true);
}

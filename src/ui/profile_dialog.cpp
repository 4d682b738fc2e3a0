/*
 * Fills the profile list from the application's catalogue and starts an install unasked when the
 * command line names a profile. The status text travels from m_status to its control through
 * DoDataExchange. Window-menu commands other than About, and painting while not minimised, go to
 * the default handling.
 */
#include "ui/profile_dialog.h"

#include "app/installer_app.h"
#include "app/profile_format.h"
#include "res/resources.h"
#include "ui/about_dialog.h"

ProfileDialog::ProfileDialog(gui::Dialog* parent)
    : gui::Dialog(res::IDD_PROFILE_DIALOG, parent), m_hIcon(gui::loadIcon(res::IDR_MAINFRAME))
{
}

ProfileDialog::~ProfileDialog() = default;

void ProfileDialog::DoDataExchange(gui::DataExchange& dx)
{
    gui::DDX_Control(dx, res::IDC_PROFILE_LIST, m_list);
    gui::DDX_Text(dx, res::IDC_STATUS, m_status);
}

bool ProfileDialog::OnInitDialog()
{
    gui::Dialog::OnInitDialog();
    appendAboutCommand(*this);
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    const InstallerApp* app = InstallerApp::current();
    if (!app) return true;
    const std::vector<Profile>& profiles = app->profileCatalogue();
    for (const Profile& profile : profiles) m_list.AddString(profile.name);
    // The profile that /packg= names is installed at once, without the question.
    const std::optional<std::size_t> preselected = matchingProfile(profiles, app->getPackageName());
    // Set before OnOK below, so autoInstall() already answers true while that install runs.
    if (preselected) m_autoInstall = 1;

    if (m_list.GetCount() > 0) {
        // The catalogue index serves as the row number, so rows must stay in catalogue order. OnOK
        // then runs before this initialisation returns.
        m_list.SetCurSel(preselected ? static_cast<int>(*preselected) : 0);
        if (preselected) OnOK();
    }
    return true;
}

void ProfileDialog::setStatus(std::string text)
{
    m_status = std::move(text);
    UpdateData(false);
}

void ProfileDialog::OnSysCommand(unsigned id, std::intptr_t parameter)
{
    (void)parameter;
    if (isAboutCommand(id)) {
        AboutDialog about;
        about.DoModal();
        return;
    }
    Default();
}

void ProfileDialog::OnPaint()
{
    if (!IsIconic()) {
        Default();
        return;
    }
    gui::PaintDC dc(*this);
    dc.eraseIconBackground();
    const gui::Rect client = GetClientRect();
    // Adding 1 rounds an odd gap up: 37 wide with a 32 wide icon gives x = 3.
    const int x = (client.width() - gui::iconWidth() + 1) / 2;
    const int y = (client.height() - gui::iconHeight() + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

gui::Icon ProfileDialog::OnQueryDragIcon() { return m_hIcon; }

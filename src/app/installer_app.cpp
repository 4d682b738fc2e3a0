#include "app/installer_app.h"

#include "app/author_tools.h"
#include "app/terminal_report.h"
#include "platform/console.h"
#include "platform/look.h"
#include "platform/gui.h"
#include "res/resources.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"
#include "util/paths.h"

#include <cstdio>

namespace {

constexpr std::string_view kPackagePrefix = "/packg=";

constexpr char kUsage[] =
    "Usage: vendix PROFILES-ROOT TARGET-DIR [RECORD-FILE] [/packg=PROFILE-DIR]\n"
    "       vendix --choose\n"
    "       vendix --check PROFILES-ROOT [TARGET-DIR]\n"
    "       vendix --preview PROFILES-ROOT TARGET-DIR PROFILE-DIR\n"
    "       vendix --help | -h | --version\n"
    "\n"
    "Installs one profile, a sub-directory of PROFILES-ROOT described by its file\n"
    "named config, into TARGET-DIR: lists the profiles, asks, deletes and copies\n"
    "the profile's files, and then writes a package record to RECORD-FILE when one\n"
    "is named. /packg=PROFILE-DIR installs the profile of that directory name\n"
    "without asking.\n"
    "\n"
    "--choose asks for the two folders and the record file with the desktop's\n"
    "choosers, offering the last choices again, and then runs as above.\n"
    "\n"
    "Without a display an install named with /packg= runs as usual; whatever\n"
    "would need a person is written to standard error instead.\n"
    "\n"
    "--check reads PROFILES-ROOT as start-up does and reports each finding as\n"
    "PATH:LINE: error|warning|note: TEXT, judging the entries against TARGET-DIR\n"
    "when one is given, then a summary; exit status 0 without errors, 1 with any.\n"
    "--preview prints what installing the profile of directory PROFILE-DIR into\n"
    "TARGET-DIR would do, file by file (delete, keep, replace, create, add, skip,\n"
    "mkdir, and fail where the install would stop), then the record it would\n"
    "write; exit status 1 when it would stop. Neither changes any file. A full\n"
    "disk or a refused write cannot be foreseen: it shows only during a real\n"
    "install. Both give exit status 2 when the command line, PROFILES-ROOT or\n"
    "TARGET-DIR is wrong, or no profile has the directory PROFILE-DIR.\n"
    "\n"
    "Exit status:\n"
    "  0  a complete install; the record was written when one was named\n"
    "  1  start-up ended without a dialog (a missing directory, no profile)\n"
    "  2  the dialog ended without a complete install\n"
    "  3  a complete install whose record could not be written\n"
    "  4  a person was needed and there was no display\n";

InstallerApp* g_current = nullptr;

// Remembers the row an install began with: the list stays usable while the
// question is up, so by the end another row may be selected.
class InstallingProfileDialog : public ProfileDialog {
public:
    int installedRow() const { return installedRow_; }

protected:
    void OnOK() override
    {
        const int row = selectedRow();
        ProfileDialog::OnOK();
        if (outcome() != InstallOutcome::None && installedRow_ < 0) installedRow_ = row;
    }

private:
    int installedRow_ = -1;
};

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

bool InstallerApp::isChooseRequest() const { return arguments_.size() == 2 && arguments_[1] == "--choose"; }

bool InstallerApp::answerInformationRequest()
{
    if (arguments_.size() != 2) return false;
    const std::string& word = arguments_[1];
    if (word == "--help" || word == "-h") {
        platform::writeStandardOutput(kUsage);
        return true;
    }
    if (word == "--version") {
        const auto* v = res::kVersion.fileVersion;
        char line[64];
        std::snprintf(line, sizeof line, "vendix %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
        platform::writeStandardOutput(line);
        return true;
    }
    return false;
}

namespace {

// A directory a request names, or the one line on standard error that says why not.
bool isDirectoryOperand(const std::string& path)
{
    const platform::Look look = platform::lookAt(path, true);
    if (look.kind == platform::EntryKind::Directory) return true;
    reportBadRequest((path.empty() ? std::string("''") : shownPath(path)) +
                     (look.kind == platform::EntryKind::Missing ? ": no such directory" : ": not a directory"));
    return false;
}

}  // namespace

bool InstallerApp::answerAuthorRequest()
{
    if (arguments_.size() < 2) return false;
    const std::string& word = arguments_[1];
    const std::size_t operands = arguments_.size() - 2;
    if (word == "--check") {
        exitStatus_ = EXIT_BAD_REQUEST;
        if (operands < 1 || operands > 2) {
            reportBadRequest("--check needs PROFILES-ROOT and at most a TARGET-DIR (see --help)");
            return true;
        }
        if (!isDirectoryOperand(arguments_[2]) || (operands == 2 && !isDirectoryOperand(arguments_[3]))) return true;
        exitStatus_ = static_cast<ExitStatus>(checkProfiles(arguments_[2], operands == 2 ? &arguments_[3] : nullptr));
        return true;
    }
    if (word == "--preview") {
        exitStatus_ = EXIT_BAD_REQUEST;
        if (operands != 3) {
            reportBadRequest("--preview needs PROFILES-ROOT, TARGET-DIR and PROFILE-DIR (see --help)");
            return true;
        }
        if (!isDirectoryOperand(arguments_[2]) || !isDirectoryOperand(arguments_[3])) return true;
        exitStatus_ = static_cast<ExitStatus>(previewInstall(arguments_[2], arguments_[3], arguments_[4]));
        return true;
    }
    return false;
}

// After an automatic install that failed, its error went out already; otherwise
// say why nobody could choose.
void InstallerApp::reportNoDisplay(bool profileMatched)
{
    if (profileMatched) return;
    const std::string text = packageName.empty() ? std::string("no display to choose a profile on")
                                                 : "no profile directory named " + packageName;
    showMessage(text, gui::MB_ICONERROR);
}

bool InstallerApp::InitInstance()
{
    exitStatus_ = EXIT_NO_DIALOG;
    if (answerInformationRequest()) {
        exitStatus_ = EXIT_ANSWERED;
        return false;
    }
    if (answerAuthorRequest()) return false;
    if (isChooseRequest()) {
        chooseAndInstall();
        return false;
    }
    if (!readCommandLine()) return false;
    loadProfiles(profilesRoot, profiles);
    if (profiles.empty()) return false;
    runProfileDialog(nullptr);
    return false;
}

void InstallerApp::runProfileDialog(std::string* installedName)
{
    InstallingProfileDialog dialog;
    // OK, Storno and closing the window all lead on alike; only a run that
    // nobody could see is told apart.
    if (dialog.DoModal() == gui::IDNODISPLAY) {
        exitStatus_ = EXIT_NO_DISPLAY;
        reportNoDisplay(dialog.autoInstall());
        return;
    }
    switch (dialog.outcome()) {
    case InstallOutcome::Installed: exitStatus_ = EXIT_INSTALLED; break;
    case InstallOutcome::RecordNotWritten: exitStatus_ = EXIT_RECORD_NOT_WRITTEN; break;
    case InstallOutcome::None: exitStatus_ = EXIT_NOT_INSTALLED; break;
    }
    const int row = dialog.installedRow();
    if (installedName && row >= 0 && static_cast<std::size_t>(row) < profiles.size())
        *installedName = profiles[static_cast<std::size_t>(row)].name;
}

#include "app/installer_app.h"

#include "app/author_tools.h"
#include "app/terminal_report.h"
#include "app/way_back_modes.h"
#include "platform/console.h"
#include "platform/look.h"
#include "platform/gui.h"
#include "res/resources.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"
#include "util/paths.h"

#include <cstdio>
#include <variant>

namespace {

constexpr char kUsage[] =
    "Usage: vendix PROFILES-ROOT TARGET-DIR [RECORD-FILE] [/packg=PROFILE-DIR]\n"
    "       vendix --choose\n"
    "       vendix --check PROFILES-ROOT [TARGET-DIR]\n"
    "       vendix --preview PROFILES-ROOT TARGET-DIR PROFILE-DIR [RECORD-FILE]\n"
    "       vendix --undo [--force] [--preview] TARGET-DIR\n"
    "       vendix --history TARGET-DIR | --forget TARGET-DIR | --choose-undo\n"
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
    "TARGET-DIR would do, file by file (delete, keep, replace, same, create, add,\n"
    "skip, mkdir, and fail where the install would stop), then the record it\n"
    "would write (\"record same\" when RECORD-FILE holds it already), then a line\n"
    "\"summary: N to change; ...\" that counts each word; exit status 1 when it\n"
    "would stop. Neither changes any file. A full disk or a refused write cannot\n"
    "be foreseen: it shows only during a real install. Both give exit status 2\n"
    "when the command line, PROFILES-ROOT or TARGET-DIR is wrong, or no profile\n"
    "has the directory PROFILE-DIR.\n"
    "\n"
    "Every install keeps its way back in $XDG_STATE_HOME/vendix (by default\n"
    "~/.local/state/vendix; on Windows %LOCALAPPDATA%\\vendix), unless\n"
    "VENDIX_WAY_BACK=off: the files it deletes or replaces, what it creates, the\n"
    "record's old bytes. --undo puts TARGET-DIR back as it was before the last\n"
    "install into it, and again before the one before; it changes nothing where a\n"
    "file changed since that install, unless --force, and --preview prints what\n"
    "it would do. --history lists the installs kept, newest first; --forget drops\n"
    "them; --choose-undo asks for the folder with the desktop's chooser, shows\n"
    "what an undo would do and asks first. Exit status of these: 0 done, 1 nothing\n"
    "to undo, 2 a wrong command line, 4 a failure (a full disk), 5 files changed\n"
    "since the install, 6 the log cannot be written.\n"
    "\n"
    "VENDIX_LOG=FILE (or - for standard output) makes an install or an undo write\n"
    "each step it carried out in --preview's words, once the step is in place,\n"
    "then the record's lines and \"summary: N changed; ...\". A log that cannot be\n"
    "opened stops the run before its first step.\n"
    "\n"
    "Exit status:\n"
    "  0  a complete install; the record was written when one was named\n"
    "  1  start-up ended without a dialog (a missing directory, no profile)\n"
    "  2  the dialog ended without a complete install\n"
    "  3  a complete install whose record could not be written\n"
    "  4  a person was needed and there was no display\n"
    "  6  the log VENDIX_LOG names cannot be written\n";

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

namespace {

// One visitor of a request from one function per mode.
template <typename... Mode>
struct Overloaded : Mode... {
    using Mode::operator()...;
};
template <typename... Mode>
Overloaded(Mode...) -> Overloaded<Mode...>;  // clang before 17 deduces no aggregate's arguments

// --help and --version: their answer printed, 0.
int printUsage()
{
    platform::writeStandardOutput(kUsage);
    return 0;
}

int printVersion()
{
    const auto* v = res::kVersion.fileVersion;
    char line[64];
    std::snprintf(line, sizeof line, "vendix %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
    platform::writeStandardOutput(line);
    return 0;
}

int refuseRequest(const BadRequest& request)
{
    reportBadRequest(request.text);
    return EXIT_BAD_REQUEST;
}

int checkRequested(const CheckRequest& request)
{
    if (!isDirectoryOperand(request.profilesRoot)) return EXIT_BAD_REQUEST;
    if (request.targetDir && !isDirectoryOperand(*request.targetDir)) return EXIT_BAD_REQUEST;
    const std::string* targetDir = request.targetDir ? &*request.targetDir : nullptr;
    return checkProfiles(request.profilesRoot, targetDir);
}

int previewRequested(const PreviewRequest& request)
{
    if (!isDirectoryOperand(request.profilesRoot) || !isDirectoryOperand(request.targetDir)) return EXIT_BAD_REQUEST;
    const std::string* recordFile = request.recordFile ? &*request.recordFile : nullptr;
    return previewInstall(request.profilesRoot, request.targetDir, request.profileDir, recordFile);
}

}  // namespace

bool InstallerApp::InitInstance()
{
    exitStatus_ = EXIT_NO_DIALOG;  // until the mode has run
    exitStatus_ = std::visit(Overloaded{
                                 [this](const InstallRequest& r) -> int { return installFromCommandLine(r); },
                                 [this](const ChooseRequest&) -> int { return chooseAndInstall(); },
                                 [](const CheckRequest& r) { return checkRequested(r); },
                                 [](const PreviewRequest& r) { return previewRequested(r); },
                                 [](const WayBackRequest& r) { return runWayBackRequest(r); },
                                 [](const HelpRequest&) { return printUsage(); },
                                 [](const VersionRequest&) { return printVersion(); },
                                 [](const BadRequest& r) { return refuseRequest(r); },
                             },
                             readCommandLine(arguments_));
    return false;
}

// Each path is tested before the next is taken; a failed test ends start-up
// silently, with the fields after it left empty.
InstallStatus InstallerApp::installFromCommandLine(const InstallRequest& request)
{
    if (!log_.openRequested()) return EXIT_NO_LOG;
    if (request.profilesRoot) {
        profilesRoot = *request.profilesRoot;
        if (!pathExists(profilesRoot)) return EXIT_NO_DIALOG;
    }
    if (request.targetDir) {
        targetDir = *request.targetDir;
        if (!pathExists(targetDir)) return EXIT_NO_DIALOG;
    }
    packageFile = request.packageFile;
    packageName = request.packageName;
    loadProfiles(profilesRoot, profiles);
    if (profiles.empty()) return EXIT_NO_DIALOG;
    return runProfileDialog(nullptr);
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

InstallStatus InstallerApp::runProfileDialog(std::string* installedName)
{
    InstallingProfileDialog dialog;
    // OK, Storno and closing the window all lead on alike; only a run that
    // nobody could see is told apart.
    if (dialog.DoModal() == gui::IDNODISPLAY) {
        reportNoDisplay(dialog.autoInstall());
        return EXIT_NO_DISPLAY;
    }
    const int row = dialog.installedRow();
    if (installedName && row >= 0 && static_cast<std::size_t>(row) < profiles.size())
        *installedName = profiles[static_cast<std::size_t>(row)].name;
    switch (dialog.outcome()) {
    // A script that asked for the log cannot take the install's word without it.
    case InstallOutcome::Installed: return log_.whole() ? EXIT_INSTALLED : EXIT_NO_LOG;
    case InstallOutcome::RecordNotWritten: return EXIT_RECORD_NOT_WRITTEN;
    case InstallOutcome::None: break;
    }
    return EXIT_NOT_INSTALLED;
}

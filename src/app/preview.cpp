// vendix --preview: the install's plan, printed instead of carried out.

#include "app/author_tools.h"

#include "app/installer_app.h"
#include "app/profile_format.h"
#include "app/profiles.h"
#include "app/terminal_report.h"
#include "install/plan.h"
#include "util/messages.h"
#include "util/text.h"

namespace {

// Wide enough for "replace", so that the paths line up.
constexpr std::size_t kActionWidth = 8;

const char* actionWord(Action action)
{
    switch (action) {
    case Action::Delete: return "delete";
    case Action::Keep: return "keep";
    case Action::Replace: return "replace";
    case Action::Create: return "create";
    case Action::Add: return "add";
    case Action::Skip: return "skip";
    case Action::Mkdir: return "mkdir";
    case Action::Fail: return "fail";
    }
    return "";
}

std::string copyText(const CopyPaths& paths)
{
    return shownPath(paths.source) + " -> " + shownPath(paths.destination);
}

std::string skipReason(const PlannedStep& step)
{
    switch (step.cause) {
    case Cause::DestinationExists: return " (already there)";
    case Cause::SourceMissing: return " (no such source)";
    case Cause::DirectoryNotDirectory: return " (" + shownPath(step.copy.directory) + " is no directory)";
    default: return " (refused)";
    }
}

std::string stepLine(const PlannedStep& step)
{
    std::string line = actionWord(step.action);
    line.resize(kActionWidth, ' ');
    switch (step.action) {
    case Action::Delete: line += shownPath(step.path); break;
    case Action::Keep:
        line += shownPath(step.path);
        if (step.cause == Cause::DeleteRefused) line += " (cannot be deleted)";
        break;
    case Action::Mkdir: line += shownPath(step.path); break;
    case Action::Skip: line += copyText(step.copy) + skipReason(step); break;
    case Action::Fail:
        if (step.cause == Cause::ParentMissing || step.cause == Cause::ParentNotDirectory)
            line += "mkdir " + shownPath(step.path);
        else
            line += copyText(step.copy);
        line += ": " + failureText(step.code);
        break;
    default: line += copyText(step.copy); break;
    }
    return line + "\n";
}

}  // namespace

std::string failureText(unsigned code)
{
    std::string text = composeErrorReport(nullptr, true, code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int previewInstall(const std::string& profilesRoot, const std::string& targetDir, const std::string& profileDir)
{
    std::vector<Profile> profiles;
    loadProfiles(profilesRoot, profiles);
    // The profile is named as /packg= names it.
    const std::optional<std::size_t> match = matchingProfile(profiles, profileDir);
    if (!match) {
        reportBadRequest("no profile directory named " + quotedForTerminal(profileDir) + " in " +
                         shownPath(profilesRoot));
        return EXIT_BAD_REQUEST;
    }
    const Profile& profile = profiles[*match];
    PlanLooks looks;
    const std::vector<PlannedStep> steps = planInstall(profile, targetDir, PlanOptions{}, looks);
    TerminalReport out;
    for (const PlannedStep& step : steps) out.text(stepLine(step));
    if (!steps.empty() && steps.back().action == Action::Fail) return EXIT_ERROR_FORESEEN;
    out.text("record\n");
    out.bytes(shownRecord(packageRecordBytes(profile)));
    return EXIT_NO_ERROR_FORESEEN;
}

// vendix --preview: the install's plan, printed instead of carried out.

#include "app/author_tools.h"

#include "app/installer_app.h"
#include "app/profile_format.h"
#include "app/profiles.h"
#include "app/step_words.h"
#include "app/terminal_report.h"
#include "install/plan.h"
#include "platform/fs.h"
#include "util/messages.h"
#include "util/text.h"

namespace {

// What the install would change on the disk, as a script asks it.
bool changesTheDisk(Action action)
{
    return action == Action::Delete || action == Action::Replace || action == Action::Create ||
           action == Action::Add || action == Action::Mkdir;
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
    std::string line;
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
    return previewLine(actionWord(step.action), line);
}

// The steps of the plan counted, as the summary line says them.
std::string summaryLine(const std::vector<PlannedStep>& steps, RecordOutcome record)
{
    StepCounts counts;
    std::size_t changes = 0;
    for (const PlannedStep& step : steps) {
        counts.add(step.action);
        if (changesTheDisk(step.action)) ++changes;
    }
    return summaryLine(changes, counts, record);
}

}  // namespace

std::string failureText(unsigned code)
{
    std::string text = composeErrorReport(nullptr, true, code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int previewInstall(const std::string& profilesRoot, const std::string& targetDir, const std::string& profileDir,
                   const std::string* recordFile)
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
    PlanOptions options;
    options.compareFiles = true;
    const std::vector<PlannedStep> steps = planInstall(profile, targetDir, options, looks);
    TerminalReport out;
    for (const PlannedStep& step : steps) out.text(stepLine(step));
    if (!steps.empty() && steps.back().action == Action::Fail) {
        // The install stops before the record: none is written.
        out.text(summaryLine(steps, recordFile ? RecordOutcome::NotReached : RecordOutcome::None));
        return EXIT_ERROR_FORESEEN;
    }
    const std::string record = packageRecordBytes(profile);
    const RecordOutcome outcome = !recordFile                                 ? RecordOutcome::None
                                  : platform::holdsBytes(*recordFile, record) ? RecordOutcome::Same
                                                                              : RecordOutcome::Written;
    out.text(outcome == RecordOutcome::Same ? "record same\n" : "record\n");
    out.bytes(shownRecord(record));
    if (!record.empty() && record.back() != '\n') out.text("\n");
    out.text(summaryLine(steps, outcome));
    return EXIT_NO_ERROR_FORESEEN;
}

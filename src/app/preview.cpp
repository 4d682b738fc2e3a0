// vendix --preview: the install's plan, printed instead of carried out.

#include "app/author_tools.h"

#include "app/installer_app.h"
#include "app/profile_format.h"
#include "app/profiles.h"
#include "app/terminal_report.h"
#include "install/plan.h"
#include "platform/fs.h"
#include "util/messages.h"
#include "util/text.h"

#include <iterator>

namespace {

// Wide enough for "replace", so that the paths line up.
constexpr std::size_t kActionWidth = 8;

// In the order the summary counts them.
constexpr Action kActions[] = {Action::Delete, Action::Keep,  Action::Replace, Action::Same, Action::Create,
                               Action::Add,    Action::Skip,  Action::Mkdir,   Action::Fail};

// What the install would change on the disk, as a script asks it.
bool changesTheDisk(Action action)
{
    return action == Action::Delete || action == Action::Replace || action == Action::Create ||
           action == Action::Add || action == Action::Mkdir;
}

const char* actionWord(Action action)
{
    switch (action) {
    case Action::Delete: return "delete";
    case Action::Keep: return "keep";
    case Action::Replace: return "replace";
    case Action::Same: return "same";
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

// What becomes of the record file named: written, left alone, neither (the
// install stops first), or nothing, when none is named.
enum class RecordOutcome { None, Written, Same, NotReached };

// "summary: N to change; 1 delete, 0 keep, ...", and with a record file named
// ", 1 record, 0 record same": the last line, for scripts.
std::string summaryLine(const std::vector<PlannedStep>& steps, RecordOutcome record)
{
    std::size_t counts[std::size(kActions)] = {};
    std::size_t changes = 0;
    for (const PlannedStep& step : steps) {
        for (std::size_t i = 0; i < std::size(kActions); ++i)
            if (kActions[i] == step.action) ++counts[i];
        if (changesTheDisk(step.action)) ++changes;
    }
    std::string counted;
    for (std::size_t i = 0; i < std::size(kActions); ++i)
        counted += (i ? ", " : "") + std::to_string(counts[i]) + " " + actionWord(kActions[i]);
    if (record != RecordOutcome::None) {
        const bool written = record == RecordOutcome::Written;
        changes += written ? 1 : 0;
        counted += std::string(", ") + (written ? "1" : "0") + " record, " +
                   (record == RecordOutcome::Same ? "1" : "0") + " record same";
    }
    return "summary: " + std::to_string(changes) + " to change; " + counted + "\n";
}

}  // namespace

std::string previewLine(const std::string& word, const std::string& text)
{
    std::string line = word;
    line.resize(std::max(kActionWidth, word.size()), ' ');
    return line + text + "\n";
}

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

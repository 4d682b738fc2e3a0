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
    reportRecord(out, record, outcome == RecordOutcome::Same);
    out.text(summaryLine(steps, outcome));
    return EXIT_NO_ERROR_FORESEEN;
}

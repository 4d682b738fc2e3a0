/*
 * Writes the log of an install to the file or standard output that an environment variable names,
 * and does nothing when none is named. openRequested comes first; steps and the record are then
 * noted as they happen, and ended closes the run with a summary built from the counts gathered on
 * the way.
 */
#include "app/install_log.h"

#include "app/author_tools.h"
#include "app/terminal_report.h"
#include "platform/fs.h"
#include "util/text.h"

#include <cstdlib>

namespace {

constexpr char kLogVariable[] = "VENDIX_LOG";

void sayCannotWrite(const std::string& path)
{
    // Read first, before building the message can make calls that replace the last error.
    const std::uint32_t code = platform::lastError();
    std::string text;
    if (!platform::errorText(code, text)) text = failureText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    reportBadRequest("cannot write the log " + shownPath(path) + ": " + text);
}

}  // namespace

bool InstallLog::openRequested()
{
    const char* named = std::getenv(kLogVariable);
    // Set but empty is not set, as a shell's VENDIX_LOG= means.
    if (!named || !*named) return true;
    path_ = named;
    if (toStandardOutput()) {
        file_.useStandardOutput();
    } else if (!file_.open(path_)) {
        sayCannotWrite(path_);
        return false;
    }
    active_ = true;
    return true;
}

void InstallLog::carried(const PlannedStep& planned) { step(planned.action, stepLine(planned)); }

void InstallLog::recorded(const std::string& bytes, bool same)
{
    record_ = same ? RecordOutcome::Same : RecordOutcome::Written;
    reportRecord(*this, bytes, same);
}

void InstallLog::ended(bool recordNamed)
{
    // A record that was named but never noted through recorded() is summed up as NotReached; with
    // no record named, None stays None.
    summary(!recordNamed || record_ != RecordOutcome::None ? record_ : RecordOutcome::NotReached);
    // A retry from the dialog counts afresh.
    counts_ = StepCounts{};
    changes_ = 0;
    record_ = RecordOutcome::None;
}

void InstallLog::step(Action action, const std::string& line)
{
    counts_.add(action);
    if (changesTheDisk(action)) ++changes_;
    text(line);
}

void InstallLog::summary(RecordOutcome record) { text(summaryLine(changes_, counts_, record, Tense::Changed)); }

void InstallLog::text(std::string_view bytes)
{
    if (active_ && whole_) written(file_.writeText(bytes));
}

void InstallLog::bytes(std::string_view bytes)
{
    if (active_ && whole_) written(file_.writeBytes(bytes));
}

void InstallLog::written(bool ok)
{
    if (ok) return;
    // The first failed write stops all later ones, so the complaint appears once; ended() does not
    // reset this.
    whole_ = false;
    sayCannotWrite(path_);
}

/*
 * Turns install steps into the lines a person or script reads, and counts them for a closing
 * summary. A step's action picks its word, its cause and paths pick the text, and previewLine
 * joins the two into one padded line; the undo modes build their lines from the same pieces.
 * StepCounts and summaryLine both go by the order of kActions, which therefore fixes the slot of
 * each count as well as its place in the summary.
 */
#include "app/step_words.h"

#include "app/author_tools.h"
#include "app/terminal_report.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>

namespace {

// Wide enough for "replace", so that the paths line up.
constexpr std::size_t kActionWidth = 8;

// In the order the summary counts them.
constexpr Action kActions[] = {Action::Delete, Action::Keep,  Action::Replace, Action::Same, Action::Create,
                               Action::Add,    Action::Skip,  Action::Mkdir,   Action::Fail};

// The slot is the position in kActions, not the enum's value: Replace gives 2. An action absent
// from the list would give 9, one past the last slot of counts_, so a new action needs a place in
// the list and a larger array.
std::size_t indexOf(Action action)
{
    return static_cast<std::size_t>(std::find(std::begin(kActions), std::end(kActions), action) - std::begin(kActions));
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

}  // namespace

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

std::string previewLine(const std::string& word, const std::string& text)
{
    std::string line = word;
    // The max keeps resize from cutting a longer word. "fail" gains four spaces and "replace" one;
    // a word of eight letters or more would touch its text.
    line.resize(std::max(kActionWidth, word.size()), ' ');
    return line + text + "\n";
}

std::string stepLine(const PlannedStep& step)
{
    std::string line;
    switch (step.action) {
    case Action::Delete: line += shownPath(step.path); break;
    case Action::Keep:
        line += shownPath(step.path);
        // Only a refused deletion is explained; a file already missing or an entry outside the
        // target is kept without a remark.
        if (step.cause == Cause::DeleteRefused) line += " (cannot be deleted)";
        break;
    case Action::Mkdir: line += shownPath(step.path); break;
    case Action::Skip: line += copyText(step.copy) + skipReason(step); break;
    case Action::Fail:
        // When the directory could not be made, the line names it rather than the copy that needed
        // it.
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

bool changesTheDisk(Action action)
{
    return action == Action::Delete || action == Action::Replace || action == Action::Create ||
           action == Action::Add || action == Action::Mkdir;
}

void StepCounts::add(Action action) { ++counts_[indexOf(action)]; }

std::size_t StepCounts::of(Action action) const { return counts_[indexOf(action)]; }

std::string summaryLine(std::size_t changes, const StepCounts& counts, RecordOutcome record, Tense tense)
{
    std::string counted;
    // Zero counts are printed too, so a script finds the same fields in each summary.
    for (const Action action : kActions)
        counted += (counted.empty() ? "" : ", ") + std::to_string(counts.of(action)) + " " + actionWord(action);
    // Written raises both totals: 3 changes become 4, followed by "1 record, 0 record same".
    // NotReached prints both as 0, while None leaves the fields out.
    if (record != RecordOutcome::None) {
        const bool written = record == RecordOutcome::Written;
        changes += written ? 1 : 0;
        counted += std::string(", ") + (written ? "1" : "0") + " record, " +
                   (record == RecordOutcome::Same ? "1" : "0") + " record same";
    }
    return "summary: " + std::to_string(changes) + (tense == Tense::ToChange ? " to change; " : " changed; ") +
           counted + "\n";
}

void reportRecord(ReportLines& out, const std::string& record, bool same)
{
    out.text(same ? "record same\n" : "record\n");
    out.bytes(shownRecord(record));
    // Ends an unfinished last line so that what follows starts on its own; an empty record gets no
    // blank line.
    if (!record.empty() && record.back() != '\n') out.text("\n");
}

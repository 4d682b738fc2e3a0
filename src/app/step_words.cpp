#include "app/step_words.h"

#include <algorithm>
#include <iterator>

namespace {

// Wide enough for "replace", so that the paths line up.
constexpr std::size_t kActionWidth = 8;

// In the order the summary counts them.
constexpr Action kActions[] = {Action::Delete, Action::Keep,  Action::Replace, Action::Same, Action::Create,
                               Action::Add,    Action::Skip,  Action::Mkdir,   Action::Fail};

std::size_t indexOf(Action action)
{
    return static_cast<std::size_t>(std::find(std::begin(kActions), std::end(kActions), action) - std::begin(kActions));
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
    line.resize(std::max(kActionWidth, word.size()), ' ');
    return line + text + "\n";
}

void StepCounts::add(Action action) { ++counts_[indexOf(action)]; }

std::size_t StepCounts::of(Action action) const { return counts_[indexOf(action)]; }

std::string summaryLine(std::size_t changes, const StepCounts& counts, RecordOutcome record)
{
    std::string counted;
    for (const Action action : kActions)
        counted += (counted.empty() ? "" : ", ") + std::to_string(counts.of(action)) + " " + actionWord(action);
    if (record != RecordOutcome::None) {
        const bool written = record == RecordOutcome::Written;
        changes += written ? 1 : 0;
        counted += std::string(", ") + (written ? "1" : "0") + " record, " +
                   (record == RecordOutcome::Same ? "1" : "0") + " record same";
    }
    return "summary: " + std::to_string(changes) + " to change; " + counted + "\n";
}

#pragma once
// The words --preview and --undo print for each step, padded into columns,
// and the summary line that counts them: written once for both.

#include "install/plan.h"

#include <array>
#include <cstddef>
#include <string>

const char* actionWord(Action action);

// One line of a preview: the word, padded so that the texts line up, and the text.
std::string previewLine(const std::string& word, const std::string& text);

// The steps counted by their words.
class StepCounts {
public:
    void add(Action action);
    std::size_t of(Action action) const;

private:
    std::array<std::size_t, 9> counts_{};
};

// What becomes of the record file named: written, left alone, neither (the
// install stops first), or nothing, when none is named.
enum class RecordOutcome { None, Written, Same, NotReached };

// "summary: N to change; 1 delete, 0 keep, ...", and with a record file named
// ", 1 record, 0 record same": the last line, for scripts. `changes` counts
// the steps that change the disk, the record apart.
std::string summaryLine(std::size_t changes, const StepCounts& counts, RecordOutcome record = RecordOutcome::None);

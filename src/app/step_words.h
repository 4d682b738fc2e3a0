#pragma once
// The words --preview and --undo print for each step, padded into columns,
// and the summary line that counts them: written once for both.

#include "install/plan.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

const char* actionWord(Action action);

// One line of a preview: the word, padded so that the texts line up, and the text.
std::string previewLine(const std::string& word, const std::string& text);

// A step of an install's plan as --preview prints it, and as the install
// log says it once it is done.
std::string stepLine(const PlannedStep& step);

// What an install or an undo changes on the disk, as a script asks it.
bool changesTheDisk(Action action);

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

// A summary counts what a preview would change, or what a run did change.
enum class Tense { ToChange, Changed };

// "summary: N to change; 1 delete, 0 keep, ...", and with a record file named
// ", 1 record, 0 record same": the last line, for scripts. `changes` counts
// the steps that change the disk, the record apart. A run's log says
// "N changed" instead.
std::string summaryLine(std::size_t changes, const StepCounts& counts, RecordOutcome record = RecordOutcome::None,
                        Tense tense = Tense::ToChange);

// Where a report goes: standard output, or the install log.
class ReportLines {
public:
    virtual ~ReportLines() = default;
    // Text as the screen shows it.
    virtual void text(std::string_view bytes) = 0;
    // Bytes as a file holds them.
    virtual void bytes(std::string_view bytes) = 0;
};

// The record's line ("record", or "record same" where the file holds its
// bytes already), then the record as a terminal may show it.
void reportRecord(ReportLines& out, const std::string& record, bool same);

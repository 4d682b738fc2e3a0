#pragma once
// The log VENDIX_LOG asks for: each step an install or an undo carried out,
// in --preview's words, written as soon as the step is in place, then the
// summary of what was done. A script learns from it what changed; a killed
// run's log names only what it did.

#include "app/step_words.h"
#include "install/carry_out.h"
#include "platform/console.h"

#include <string>
#include <string_view>

class InstallLog : public StepListener, private ReportLines {
public:
    // Opens the file VENDIX_LOG names ("-": standard output); true where none
    // is named. False where it cannot be opened, said on standard error.
    bool openRequested();
    bool active() const { return active_; }
    // Every line reached the log (or none was asked for). After a failed
    // write it says so once on standard error and writes no more.
    bool whole() const { return whole_; }
    bool toStandardOutput() const { return path_ == kStandardOutput; }

    void carried(const PlannedStep& step) override;
    void recorded(const std::string& bytes, bool same) override;
    void ended(bool recordNamed) override;

    // A step of another kind of run (an undo): its word and its line.
    void step(Action action, const std::string& line);
    // The last line, counting what the steps did.
    void summary(RecordOutcome record = RecordOutcome::None);

private:
    static constexpr char kStandardOutput[] = "-";

    void text(std::string_view bytes) override;
    void bytes(std::string_view bytes) override;
    void written(bool ok);

    platform::LogFile file_;
    std::string path_;
    bool active_ = false;
    bool whole_ = true;
    StepCounts counts_;
    std::size_t changes_ = 0;
    RecordOutcome record_ = RecordOutcome::None;
};

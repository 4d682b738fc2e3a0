#pragma once
// Runs the built program as a script runs it.

#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// Starts `executable` with `arguments`, standard input from /dev/null and both
// outputs into `outputPath`. `settings` replace the inherited environment
// entries of the same names, and a setting without "=" removes its variable;
// LC_ALL is C.UTF-8 and no display is passed on.
// -1 when it cannot be started.
pid_t startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& outputPath,
                   const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"});

// The same, with standard error apart from standard output, into `errorPath`.
pid_t startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& outputPath, const std::string& errorPath,
                   const std::vector<std::string>& settings);

// The exit status; -1 when the process did not exit by itself. A box nobody
// answers would wait for ever: after two minutes the process is killed.
int waitProcess(pid_t pid);

// Nothing names a display or a platform, and no runtime directory is set, as
// under cron or over SSH as root.
extern const std::vector<std::string> kNoDisplay;

// `text` with every `from` replaced by `to`: an expected output written with
// placeholders for the scratch paths.
std::string replaced(std::string text, const std::string& from, const std::string& to);

struct Outcome {
    int status = -1;     // the exit status, or -1 when it did not exit by itself (a test failure)
    std::string output;  // standard output and standard error together
};

struct SeparateOutcome {
    int status = -1;
    std::string output;  // standard output alone
    std::string errors;  // standard error alone
};

// Without a display, standard output and standard error apart; `settings`
// as for startProcess, besides.
SeparateOutcome runProcessApart(const std::string& executable, const std::vector<std::string>& arguments,
                                const std::string& scratchDir, const std::vector<std::string>& settings = {});

// Runs `executable` to its end, its outputs going through a scratch file in `scratchDir`.
Outcome runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& scratchDir,
                   const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"});

}  // namespace testing_support

/*
 * Runs an executable with a chosen environment and its outputs sent to files, and hands back its
 * exit status and what it wrote. runProcess and runProcessApart follow one path: startProcess
 * spawns, waitProcess polls until the end or the time limit, then the scratch files are read and
 * removed. A status of -1 from either step becomes a recorded test failure. The output file names
 * are fixed, so two runs at once need scratch directories of their own.
 */
#include "vendix_process.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

pid_t startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& outputPath, const std::vector<std::string>& settings)
{
    return startProcess(executable, arguments, outputPath, std::string(), settings);
}

pid_t startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& outputPath, const std::string& errorPath,
                   const std::vector<std::string>& settings)
{
    std::vector<std::string> words = {executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv and envp hold pointers into the strings of `words` and `environment`, so neither vector
    // may change once its pointers are taken.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (const std::string& s : settings)
        if (s.find('=') != std::string::npos) environment.push_back(s);
    environment.emplace_back("LC_ALL=C.UTF-8");
    for (char** e = environ; *e; ++e) {
        const std::string_view entry{*e};
        // The key keeps its "=", so that the setting HOME=/x replaces HOME=/root but leaves
        // HOMEDRIVE=C: alone; a setting without "=" is compared with the bare name instead.
        const std::string_view key = entry.substr(0, entry.find('=') + 1);
        const std::string_view name = key.substr(0, key.size() - 1);
        const bool replaced = key == "LC_ALL=" || key == "DISPLAY=" || key == "WAYLAND_DISPLAY=" ||
                              std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
                                  return s.starts_with(key) || s == name;
                              });
        if (!replaced) environment.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so standard output already points at the file when
    // it is duplicated. Both then share one file offset, and neither overwrites the other.
    if (errorPath.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    pid_t pid = -1;
    // posix_spawn returns its error number, and what it leaves in `pid` after a failure is not
    // specified, so -1 is set again.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitProcess(pid_t pid)
{
    if (pid < 0) return -1;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // With WNOHANG zero means the child is still running, so the loop can look at the deadline
    // between polls.
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child ended by a signal has no exit status and counts as -1, like one killed at the
    // deadline.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a `to` that contains `from` cannot loop: "a"
    // to "aa" turns "aba" into "aabaa". `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};

Outcome runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::string& scratchDir, const std::vector<std::string>& settings)
{
    const std::string outputPath = scratchDir + "/vendix-output.txt";
    Outcome outcome;
    outcome.status = waitProcess(startProcess(executable, arguments, outputPath, settings));
    if (outcome.status < 0) ADD_FAILURE() << "vendix did not end by itself: something waited for a person";
    outcome.output = readFile(outputPath);
    std::filesystem::remove(outputPath);
    return outcome;
}

SeparateOutcome runProcessApart(const std::string& executable, const std::vector<std::string>& arguments,
                                const std::string& scratchDir, const std::vector<std::string>& settings)
{
    const std::string outputPath = scratchDir + "/stdout.txt";
    const std::string errorPath = scratchDir + "/stderr.txt";
    SeparateOutcome outcome;
    std::vector<std::string> environment = kNoDisplay;
    // A setting still wins over the same name in kNoDisplay, because a bare name drops just the
    // inherited entry: QT_QPA_PLATFORM=offscreen given here reaches the program.
    environment.insert(environment.end(), settings.begin(), settings.end());
    outcome.status = waitProcess(startProcess(executable, arguments, outputPath, errorPath, environment));
    if (outcome.status < 0) ADD_FAILURE() << "vendix did not end by itself";
    outcome.output = readFile(outputPath);
    outcome.errors = readFile(errorPath);
    std::filesystem::remove(outputPath);
    std::filesystem::remove(errorPath);
    return outcome;
}

}  // namespace testing_support

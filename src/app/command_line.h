#pragma once
// The command line, read once into the request of one mode. Reading looks at
// nothing but the arguments: testing the paths they name is the mode's work.

#include <optional>
#include <string>
#include <variant>
#include <vector>

// PROFILES-ROOT TARGET-DIR [RECORD-FILE] [/packg=PROFILE-DIR], and every
// command line that is no other request.
struct InstallRequest {
    std::optional<std::string> profilesRoot;  // absent: left empty and never tested
    std::optional<std::string> targetDir;
    std::string packageFile;  // the last argument from position 3 on without the prefix
    std::string packageName;  // what follows the prefix in the last one with it
    bool operator==(const InstallRequest&) const = default;
};

struct ChooseRequest {
    bool operator==(const ChooseRequest&) const = default;
};

struct CheckRequest {
    std::string profilesRoot;
    std::optional<std::string> targetDir;
    bool operator==(const CheckRequest&) const = default;
};

struct PreviewRequest {
    std::string profilesRoot;
    std::string targetDir;
    std::string profileDir;
    std::optional<std::string> recordFile;
    bool operator==(const PreviewRequest&) const = default;
};

// --undo [--force] [--preview] TARGET-DIR, --history TARGET-DIR, --forget TARGET-DIR, --choose-undo.
struct WayBackRequest {
    enum class Mode { Undo, History, Forget, Choose };  // Choose: --choose-undo, the target from a chooser
    Mode mode = Mode::Undo;
    std::string targetDir;
    bool force = false;
    bool preview = false;
    bool operator==(const WayBackRequest&) const = default;
};

struct HelpRequest {
    bool operator==(const HelpRequest&) const = default;
};

struct VersionRequest {
    bool operator==(const VersionRequest&) const = default;
};

// A word that takes operands, given the wrong number of them.
struct BadRequest {
    std::string text;  // the line for standard error
    bool operator==(const BadRequest&) const = default;
};

using Request = std::variant<InstallRequest, ChooseRequest, CheckRequest, PreviewRequest, WayBackRequest,
                             HelpRequest, VersionRequest, BadRequest>;

// `arguments` as the run time split them, the program's own first.
Request readCommandLine(const std::vector<std::string>& arguments);

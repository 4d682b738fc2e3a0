#include "app/command_line.h"

#include <string_view>

namespace {

constexpr std::string_view kPackagePrefix = "/packg=";

constexpr char kCheckUsage[] = "--check needs PROFILES-ROOT and at most a TARGET-DIR (see --help)";
constexpr char kPreviewUsage[] =
    "--preview needs PROFILES-ROOT, TARGET-DIR, PROFILE-DIR and at most a RECORD-FILE (see --help)";

// These words are requests only as the whole command line; anywhere else they
// are paths like any other argument.
std::optional<Request> readLoneWord(const std::string& word)
{
    if (word == "--help" || word == "-h") return HelpRequest{};
    if (word == "--version") return VersionRequest{};
    if (word == "--choose") return ChooseRequest{};
    return std::nullopt;
}

// --check and --preview as the first argument, whatever follows them.
std::optional<Request> readAuthorRequest(const std::vector<std::string>& arguments)
{
    const std::string& word = arguments[1];
    const std::size_t operands = arguments.size() - 2;
    if (word == "--check") {
        if (operands < 1 || operands > 2) return BadRequest{kCheckUsage};
        return CheckRequest{arguments[2], operands == 2 ? std::optional(arguments[3]) : std::nullopt};
    }
    if (word == "--preview") {
        if (operands < 3 || operands > 4) return BadRequest{kPreviewUsage};
        return PreviewRequest{arguments[2], arguments[3], arguments[4],
                              operands == 4 ? std::optional(arguments[5]) : std::nullopt};
    }
    return std::nullopt;
}

// Positions 1 and 2 are the two directories; from position 3 on, the last
// argument that begins with the exact prefix names the profile and the last
// other one is the record file.
InstallRequest readInstallRequest(const std::vector<std::string>& arguments)
{
    InstallRequest request;
    if (arguments.size() >= 2) request.profilesRoot = arguments[1];
    if (arguments.size() >= 3) request.targetDir = arguments[2];
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with(kPackagePrefix)) request.packageName = argument.substr(kPackagePrefix.size());
        else request.packageFile = argument;
    }
    return request;
}

}  // namespace

Request readCommandLine(const std::vector<std::string>& arguments)
{
    if (arguments.size() == 2)
        if (std::optional<Request> request = readLoneWord(arguments[1])) return std::move(*request);
    if (arguments.size() >= 2)
        if (std::optional<Request> request = readAuthorRequest(arguments)) return std::move(*request);
    return readInstallRequest(arguments);
}

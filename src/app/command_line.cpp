/*
 * Turns the argument list into one Request by offering it to a chain of readers: lone words first,
 * then --check and --preview, then --undo, --history and --forget. A reader that returns nullopt
 * passes the arguments on, while a BadRequest counts as an answer and ends the chain. The install
 * form comes last because it accepts whatever is left, even no arguments.
 */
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
    if (word == "--choose-undo") return WayBackRequest{WayBackRequest::Mode::Choose, {}, false, false};
    return std::nullopt;
}

constexpr char kUndoUsage[] = "--undo needs one TARGET-DIR, after --force or --preview if any (see --help)";
constexpr char kHistoryUsage[] = "--history needs one TARGET-DIR (see --help)";
constexpr char kForgetUsage[] = "--forget needs one TARGET-DIR (see --help)";

std::optional<Request> readWayBackRequest(const std::vector<std::string>& arguments)
{
    const std::string& word = arguments[1];
    WayBackRequest request;
    const char* usage = kUndoUsage;
    if (word == "--history") {
        request.mode = WayBackRequest::Mode::History;
        usage = kHistoryUsage;
    } else if (word == "--forget") {
        request.mode = WayBackRequest::Mode::Forget;
        usage = kForgetUsage;
    } else if (word != "--undo") {
        return std::nullopt;
    }
    std::size_t i = 2;
    // Flags are looked for only before the last argument, which is kept for the target, so "--undo
    // --force" names a directory called --force. A repeated flag ends the loop: "--undo --force
    // --force DIR" stops at i = 3 of 5 arguments and is refused below.
    for (; request.mode == WayBackRequest::Mode::Undo && i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--force" && !request.force) request.force = true;
        else if (arguments[i] == "--preview" && !request.preview) request.preview = true;
        else break;
    }
    // Exactly one argument may remain. For "--undo" alone i and the size are both 2, so the usage
    // line is returned before arguments[2] is touched.
    if (i + 1 != arguments.size()) return BadRequest{usage};
    request.targetDir = arguments[i];
    return request;
}

// --check and --preview as the first argument, whatever follows them.
std::optional<Request> readAuthorRequest(const std::vector<std::string>& arguments)
{
    const std::string& word = arguments[1];
    // Relies on the caller's check for at least two arguments, since with fewer this unsigned
    // subtraction would wrap. "--check ROOT DIR" is 4 arguments and so 2 operands.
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
        // A bare "/packg=" after "/packg=a" leaves the name empty again, the same as when none was
        // given.
        if (argument.starts_with(kPackagePrefix)) request.packageName = argument.substr(kPackagePrefix.size());
        else request.packageFile = argument;
    }
    return request;
}

}  // namespace

Request readCommandLine(const std::vector<std::string>& arguments)
{
    // The size test leaves "--help DIR" to the install reader, which takes --help as the profiles
    // root.
    if (arguments.size() == 2)
        if (std::optional<Request> request = readLoneWord(arguments[1])) return std::move(*request);
    if (arguments.size() >= 2)
        if (std::optional<Request> request = readAuthorRequest(arguments)) return std::move(*request);
    if (arguments.size() >= 2)
        if (std::optional<Request> request = readWayBackRequest(arguments)) return std::move(*request);
    return readInstallRequest(arguments);
}

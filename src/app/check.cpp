// vendix --check: the findings an editor or a CI log can point at.

#include "app/author_tools.h"

#include "app/installer_app.h"
#include "app/profiles.h"
#include "app/terminal_report.h"
#include "install/plan.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/look.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kConfigSuffix[] = "\\config";
constexpr char kWouldStop[] = "; the install would stop here";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Severity { Error, Warning, Note };

struct Finding {
    std::string path;      // shown already
    std::size_t line = 0;  // 0: about the whole file or directory
    Severity severity = Severity::Note;
    std::string text;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string kindText(platform::EntryKind kind)
{
    return kind == platform::EntryKind::Directory ? "a directory" : "a FIFO, a socket or a device";
}

std::string plural(std::size_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Where each record line of one config stands, and the ignored lines that
// look meant as records.
class ConfigLineNumbers : public ConfigListener {
public:
    std::size_t nameLine = 0;
    std::vector<std::size_t> deleteLines, replaceLines, addLines;
    std::vector<std::pair<std::size_t, std::string>> ignoredRecords;  // line, what leads it

    void recordLine(std::size_t number, std::string_view line) override
    {
        switch (line.front()) {
        case '=': nameLine = number; break;
        case '-': deleteLines.push_back(number); break;
        case '+': replaceLines.push_back(number); break;
        case '*': addLines.push_back(number); break;
        default: break;
        }
    }

    void ignoredLine(std::size_t number, std::string_view start) override
    {
        std::string lead;
        while (!start.empty()) {
            if (start.starts_with(kByteOrderMark)) {
                if (lead.empty()) lead = "a byte-order mark";
                start.remove_prefix(kByteOrderMark.size());
            } else if (start.front() == ' ' || start.front() == '\t') {
                if (lead.empty()) lead = start.front() == ' ' ? "a blank" : "a tab";
                start.remove_prefix(1);
            } else {
                break;
            }
        }
        if (lead.empty() || start.empty()) return;
        const char marker = start.front();
        if (marker == '=' || marker == '-' || marker == '+' || marker == '*')
            ignoredRecords.emplace_back(number, lead + " before '" + std::string(1, marker) + "'");
    }

    const std::vector<std::size_t>& linesOf(Pass pass) const
    {
        return pass == Pass::Delete ? deleteLines : pass == Pass::Replace ? replaceLines : addLines;
    }
};

// An entry's `..` components taken one by one climb above where it starts.
bool climbsAbove(const std::string& entry)
{
    int depth = 0;
    std::size_t start = 0;
    while (start <= entry.size()) {
        const std::size_t end = std::min(entry.find_first_of("\\/", start), entry.size());
        const std::string_view part = std::string_view(entry).substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

bool hasDriveLetter(const std::string& entry)
{
    const auto letter = static_cast<unsigned char>(entry.empty() ? 0 : entry[0]);
    return entry.size() >= 2 && entry[1] == ':' && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

// The same file however the entry spells its separators.
std::string entryKey(const std::string& entry)
{
    if (entry.find_first_of("/\\") == std::string::npos) return entry;  // the common case: nothing to fold
    std::string key = "x\\" + entry;
    normalizePath(key);
    return key.substr(2);
}

struct Listed {
    char marker;
    std::size_t line;
};

class Checker {
public:
    Checker(const std::string& profilesRoot, const std::string* targetDir)
        : root_(profilesRoot), target_(targetDir ? *targetDir : std::string()), withTarget_(targetDir != nullptr)
    {
    }

    int run()
    {
        const std::string prefix = profilesPrefix(root_);
        for (const std::string& entry : listProfileDirs(prefix))
            checkDirectory(entry, entry.substr(prefix.size()), prefix);
        if (profiles_ == 0)
            print({shownPath(root_), 0, Severity::Warning, "no profile here: vendix would end at once"});
        out_.text(plural(profiles_, "profile") + ", " + plural(errors_, "error") + ", " +
                  plural(warnings_, "warning") + "\n");
        out_.flush();
        return errors_ == 0 ? EXIT_NO_ERROR_FORESEEN : EXIT_ERROR_FORESEEN;
    }

private:
    void checkDirectory(const std::string& dir, const std::string& name, const std::string& prefix)
    {
        const std::string shownDir = shownPath(dir);
        if (!isAddressableName(name)) {
            // Its backslash is part of the name here, not a separator.
            print({shownPath(prefix) + name, 0, Severity::Warning,
                   "its name holds a backslash, a CR or an LF, which vendix cannot address: it is no profile"});
            return;
        }
        const std::string configPath = dir + kConfigSuffix;
        const std::string shownConfig = shownPath(configPath);
        Profile profile;
        ConfigLineNumbers lines;
        std::size_t tooLongLine = 0;
        const ConfigRead read = readProfileConfig(configPath, profile, lines, tooLongLine);

        std::vector<Finding> findings;
        for (const auto& [line, lead] : lines.ignoredRecords)
            findings.push_back({shownConfig, line, Severity::Warning, "line begins with " + lead + ", so it is ignored"});
        if (read == ConfigRead::NotOpened) {
            notOpened(configPath, shownDir, shownConfig);
        } else if (read == ConfigRead::TooLong) {
            findings.push_back(
                {shownConfig, tooLongLine, Severity::Warning, "line longer than 1 MiB: the directory is no profile"});
        } else if (profile.name.empty()) {
            findings.push_back({shownConfig, 0, Severity::Warning, "no name line ('=NAME'): the directory is no profile"});
        } else {
            profile.dir = dir;
            ++profiles_;
            checkName(profile.name, shownConfig, lines.nameLine, findings);
            checkEntries(profile, lines, shownConfig, findings);
        }
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        for (const Finding& finding : findings) print(finding);
    }

    void notOpened(const std::string& configPath, const std::string& shownDir, const std::string& shownConfig)
    {
        const std::uint32_t code = platform::lastError();
        const platform::Look look = platform::lookAt(configPath, true);
        if (look.kind == platform::EntryKind::Missing)
            print({shownDir, 0, Severity::Warning, "no config file: the directory is no profile"});
        else if (look.kind != platform::EntryKind::File)
            print({shownConfig, 0, Severity::Warning,
                   "is " + kindText(look.kind) + ", not a regular file: the directory is no profile"});
        else
            print({shownConfig, 0, Severity::Warning,
                   "cannot be read (" + failureText(code) + "): the directory is no profile"});
    }

    void checkName(const std::string& name, const std::string& shownConfig, std::size_t line,
                   std::vector<Finding>& findings)
    {
        const std::string here = shownConfig + ":" + std::to_string(line);
        const auto [first, inserted] = names_.emplace(name, here);
        if (!inserted)
            findings.push_back({shownConfig, line, Severity::Warning,
                                "display name " + quoted(name) + " is already that of " + first->second});
        if (!isUtf8(name))
            findings.push_back({shownConfig, line, Severity::Note,
                                "display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, " +
                                    quoted(name)});
    }

    void checkEntries(const Profile& profile, const ConfigLineNumbers& lines, const std::string& shownConfig,
                      std::vector<Finding>& findings)
    {
        deleted_.clear();
        copied_.clear();
        auto& deleted = deleted_;
        auto& copied = copied_;
        const auto spelling = [&](const std::string& entry, std::size_t line) {
            if (hasDriveLetter(entry))
                findings.push_back({shownConfig, line, Severity::Warning,
                                    quoted(entry) + " holds a drive letter, yet it is joined to the profile and "
                                                    "target directories"});
            if (climbsAbove(entry))
                findings.push_back({shownConfig, line, Severity::Warning,
                                    quoted(entry) + " climbs above the target directory with '..'"});
        };
        const auto listed = [&](std::unordered_map<std::string, Listed>& seen, char marker, const std::string& entry,
                                std::size_t line) {
            const auto [first, inserted] = seen.emplace(entryKey(entry), Listed{marker, line});
            if (inserted) return;
            const std::string where = "first on line " + std::to_string(first->second.line);
            if (first->second.marker == marker)
                findings.push_back({shownConfig, line, Severity::Warning,
                                    quoted(entry) + " is listed twice with '" + marker + "': " + where});
            else
                findings.push_back({shownConfig, line, Severity::Warning,
                                    quoted(entry) + " is listed with both '+' and '*': " + where});
        };
        // In the order of the file, so that a repeat is reported where it stands second.
        struct Line {
            std::size_t number;
            char marker;
            const std::string* entry;
        };
        std::vector<Line> all;
        const auto gather = [&](const std::vector<std::string>& list, const std::vector<std::size_t>& numbers,
                                char marker) {
            for (std::size_t i = 0; i < list.size() && i < numbers.size(); ++i)
                all.push_back({numbers[i], marker, &list[i]});
        };
        gather(profile.deleteList, lines.deleteLines, '-');
        gather(profile.replaceList, lines.replaceLines, '+');
        gather(profile.addList, lines.addLines, '*');
        std::sort(all.begin(), all.end(), [](const Line& a, const Line& b) { return a.number < b.number; });
        for (const Line& line : all) {
            spelling(*line.entry, line.number);
            listed(line.marker == '-' ? deleted : copied, line.marker, *line.entry, line.number);
        }

        looks_.forgetChanges();
        const PlanOptions options{withTarget_, true};
        for (const PlannedStep& step : planInstall(profile, target_, options, looks_)) {
            const std::vector<std::size_t>& numbers = lines.linesOf(step.pass);
            const std::size_t line = step.entry < numbers.size() ? numbers[step.entry] : 0;
            judge(step, shownConfig, line, findings);
        }
    }

    void judge(const PlannedStep& step, const std::string& shownConfig, std::size_t line,
               std::vector<Finding>& findings)
    {
        // Most steps find nothing: their paths are shown only when they do.
        const auto shown = [](const std::string& path) { return quoted(platform::terminalPath(path)); };
        const auto add = [&](Severity severity, std::string text) {
            findings.push_back({shownConfig, line, severity, std::move(text)});
        };
        switch (step.action) {
        case Action::Keep:
            if (step.cause == Cause::DeleteRefused)
                add(Severity::Note, shown(step.path) + " cannot be deleted; the install passes over it");
            return;
        case Action::Skip:
            if (step.cause == Cause::SourceMissing)
                add(Severity::Note, "source " + shown(step.copy.source) + " does not exist; the install passes over it");
            else if (step.cause == Cause::DirectoryNotDirectory)
                add(Severity::Note, shown(step.copy.directory) + " is no directory; the install passes over " +
                                        shown(step.copy.destination));
            return;
        case Action::Fail: break;
        default: return;
        }
        switch (step.cause) {
        case Cause::SourceMissing:
            add(Severity::Error, "source " + shown(step.copy.source) + " does not exist" + kWouldStop);
            break;
        case Cause::SourceNotRegular:
            add(Severity::Error, "source " + shown(step.copy.source) + " is " + kindText(step.sourceKind) +
                                     ", not a regular file" + kWouldStop);
            break;
        case Cause::ParentMissing:
            add(Severity::Error, "directory " + shown(step.path) +
                                     " cannot be created, as the directory above it does not exist either (only one "
                                     "missing level is created)" + kWouldStop);
            break;
        case Cause::ParentNotDirectory:
            add(Severity::Error, "directory " + shown(step.path) +
                                     " cannot be created, as what stands above it is no directory" + kWouldStop);
            break;
        case Cause::DirectoryNotDirectory:
            add(Severity::Error, shown(step.copy.directory) + " is no directory, so " + shown(step.copy.destination) +
                                     " cannot be written" + kWouldStop);
            break;
        case Cause::DestinationIsDirectory:
            add(Severity::Error, "destination " + shown(step.copy.destination) + " is a directory" + kWouldStop);
            break;
        case Cause::DestinationReadOnly:
            add(Severity::Error, "destination " + shown(step.copy.destination) + " is read-only" + kWouldStop);
            break;
        default: add(Severity::Error, "the copy would fail: " + failureText(step.code) + kWouldStop); break;
        }
    }

    void print(const Finding& finding)
    {
        static constexpr const char* kSeverity[] = {"error", "warning", "note"};
        if (finding.severity == Severity::Error) ++errors_;
        if (finding.severity == Severity::Warning) ++warnings_;
        std::string line = finding.path;
        if (finding.line != 0) line += ":" + std::to_string(finding.line);
        line += ": ";
        line += kSeverity[static_cast<int>(finding.severity)];
        line += ": ";
        line += finding.text;
        line += '\n';
        out_.text(line);
    }

    std::string root_;
    std::string target_;
    bool withTarget_;
    TerminalReport out_;
    PlanLooks looks_{true};
    std::unordered_map<std::string, std::string> names_;  // display name: where it was first
    std::unordered_map<std::string, Listed> deleted_, copied_;  // one profile's entries, kept for their room
    std::size_t profiles_ = 0, errors_ = 0, warnings_ = 0;
};

}  // namespace

int checkProfiles(const std::string& profilesRoot, const std::string* targetDir)
{
    return Checker(profilesRoot, targetDir).run();
}

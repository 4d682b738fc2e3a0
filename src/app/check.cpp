// vendix --check: the findings an editor or a CI log can point at.

#include "app/author_tools.h"

#include "app/installer_app.h"
#include "app/profile_format.h"
#include "app/profiles.h"
#include "app/terminal_report.h"
#include "install/plan.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/look.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kWouldStop[] = "; the install would stop here";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Severity { Error, Warning, Note };

// A large root has a finding for nearly every entry: their texts are composed
// into one buffer the checker keeps, not into strings of their own.
struct Finding {
    const std::string* path;  // shown already
    std::size_t line = 0;     // 0: about the whole file or directory
    Severity severity = Severity::Note;
    std::size_t begin = 0, end = 0;  // the text, in the checker's buffer
};

// Pieces of a finding's text besides plain ones.
struct Quoted {
    std::string_view text;
};
struct Shown {  // a path of the program's, quoted as the system writes it
    const std::string& path;
};

const char* kindText(platform::EntryKind kind)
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
    bool crLineEnds = false;

    void clear()
    {
        nameLine = 0;
        crLineEnds = false;
        deleteLines.clear();
        replaceLines.clear();
        addLines.clear();
        ignoredRecords.clear();
    }

    void recordLine(std::size_t number, RecordKind kind) override
    {
        switch (kind) {
        case RecordKind::Name: nameLine = number; break;
        case RecordKind::Delete: deleteLines.push_back(number); break;
        case RecordKind::Replace: replaceLines.push_back(number); break;
        case RecordKind::Add: addLines.push_back(number); break;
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
        if (recordKind(marker).has_value())
            ignoredRecords.emplace_back(number, lead + " before '" + std::string(1, marker) + "'");
    }

    void carriageReturnsOnly() override { crLineEnds = true; }

    const std::vector<std::size_t>& linesOf(Pass pass) const
    {
        return pass == Pass::Delete ? deleteLines : pass == Pass::Replace ? replaceLines : addLines;
    }
};

// A text from a profile or the file system in single quotes; one that holds a
// control byte is quoted whole instead, so that its finding stays one line.
void appendQuoted(std::string& out, std::string_view text)
{
    if (holdsControlByte(text)) {
        out += quotedForTerminal(text);
        return;
    }
    out += '\'';
    out += text;
    out += '\'';
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// find_first_of("\\/") searches the set once per character; this is one pass.
std::size_t findSeparator(std::string_view text, std::size_t start = 0)
{
    const auto found = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), isSeparator);
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

bool hasDriveLetter(const std::string& entry)
{
    const auto letter = static_cast<unsigned char>(entry.empty() ? 0 : entry[0]);
    return entry.size() >= 2 && entry[1] == ':' && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

// The same file however the entry spells its separators, appended to `keys`;
// `scratch` is room for the folding.
void appendKey(std::string& keys, const std::string& entry, std::string& scratch)
{
    if (findSeparator(entry) == std::string_view::npos) {  // the common case: nothing to fold
        keys += entry;
        return;
    }
    scratch.assign("x\\");
    scratch += entry;
    normalizePath(scratch);
    keys.append(scratch, 2);
}

// One entry of a profile's lists, in the order of the file.
struct Listed {
    std::size_t line;
    char marker;
    const std::string* entry;
    bool deleted;                 // the delete list, apart from the lists that copy
    std::size_t keyBegin, keyEnd;  // its key, in the checker's key buffer
    std::string_view key;          // the same, once the buffer is complete
    std::size_t first;            // the earlier entry with its key, or itself
};

// "PATH[:LINE]: SEVERITY: TEXT" and a line end, after what `out` holds.
void printLine(std::string& out, const std::string& path, std::size_t number, Severity severity,
               std::string_view text)
{
    static constexpr const char* kSeverity[] = {"error", "warning", "note"};
    out += path;
    if (number != 0) {
        char digits[24];
        out += ':';
        out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    }
    out += ": ";
    out += kSeverity[static_cast<int>(severity)];
    out += ": ";
    out += text;
    out += '\n';
}

// What one directory of the root gave: its lines as they are printed, and
// what only the whole root can judge (its display name against the others').
struct DirectoryReport {
    std::string text;
    std::size_t errors = 0, warnings = 0;
    bool profile = false;
    std::string name;         // the display name of a profile
    std::string nameLine;     // "CONFIG:LINE", where it was given
    std::size_t nameAt = 0;   // where in `text` a finding on that line goes
    std::string shownConfig;
    std::size_t nameNumber = 0;
};

// Judges one directory at a time; one of these a thread, each with its own looks and room.
class DirectoryChecker {
public:
    DirectoryChecker(const std::string& target, bool withTarget) : target_(target), withTarget_(withTarget) {}

    void check(const std::string& dir, const std::string& name, const std::string& prefix, DirectoryReport& report)
    {
        out_ = &report;
        checkDirectory(dir, name, prefix);
        out_ = nullptr;
    }

private:
    void checkDirectory(const std::string& dir, const std::string& name, const std::string& prefix)
    {
        const std::string shownDir = shownPath(dir);
        if (!isAddressableName(name)) {
            // Its backslash is part of the name here, not a separator.
            std::string path = prefix;
            normalizePath(path);
            print(quotedForTerminal(platform::terminalPath(std::move(path)) + name), 0, Severity::Warning,
                  "its name holds a backslash, a CR or an LF, which vendix cannot address: it is no profile");
            return;
        }
        const std::string configPath = configFilePath(dir);
        const std::string shownConfig = shownPath(configPath);
        // Kept from one directory to the next for their room, as are the checker's other buffers.
        Profile& profile = profile_;
        profile.dir.clear();
        profile.name.clear();
        profile.deleteList.clear();
        profile.replaceList.clear();
        profile.addList.clear();
        ConfigLineNumbers& lines = lineNumbers_;
        lines.clear();
        std::size_t tooLongLine = 0;
        const ConfigRead read = readProfileConfig(configPath, profile, lines, tooLongLine);

        findings_.clear();
        texts_.clear();
        for (const auto& [line, lead] : lines.ignoredRecords)
            add(shownConfig, line, Severity::Warning, "line begins with ", lead, ", so it is ignored");
        if (lines.crLineEnds)
            add(shownConfig, 1, Severity::Warning,
                "lines end in CR alone, with no LF: the whole file is read as line 1");
        if (read == ConfigRead::NotOpened) {
            notOpened(configPath, shownDir, shownConfig);
        } else if (read == ConfigRead::TooLong) {
            add(shownConfig, tooLongLine, Severity::Warning, "line longer than 1 MiB: the directory is no profile");
        } else if (profile.name.empty()) {
            add(shownConfig, 0, Severity::Warning, "no name line ('=NAME'): the directory is no profile");
        } else {
            profile.dir = dir;
            // Its config was read from it: the plan's looks need not ask.
            looks_.seenDirectory(dir);
            out_->profile = true;
            out_->name = profile.name;
            out_->nameLine = shownConfig + ":" + std::to_string(lines.nameLine);
            out_->shownConfig = shownConfig;
            out_->nameNumber = lines.nameLine;
            if (!isUtf8(profile.name))
                add(shownConfig, lines.nameLine, Severity::Note,
                    "display name is neither UTF-8 nor plain ASCII: shown as Windows-1250, ", Quoted{profile.name});
            checkEntries(profile, lines, shownConfig);
        }
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        // A repeated display name, found once every earlier directory is known,
        // goes before the findings of its line and those after.
        bool nameAtKnown = !out_->profile;
        for (const Finding& finding : findings_) {
            if (!nameAtKnown && finding.line >= out_->nameNumber) {
                out_->nameAt = out_->text.size();
                nameAtKnown = true;
            }
            print(*finding.path, finding.line, finding.severity,
                  std::string_view(texts_).substr(finding.begin, finding.end - finding.begin));
        }
        if (!nameAtKnown) out_->nameAt = out_->text.size();
    }

    void notOpened(const std::string& configPath, const std::string& shownDir, const std::string& shownConfig)
    {
        const std::uint32_t code = platform::lastError();
        const platform::Look look = platform::lookAt(configPath, true);
        if (look.kind == platform::EntryKind::Missing)
            print(shownDir, 0, Severity::Warning, "no config file: the directory is no profile");
        else if (look.kind != platform::EntryKind::File)
            print(shownConfig, 0, Severity::Warning,
                  std::string("is ") + kindText(look.kind) + ", not a regular file: the directory is no profile");
        else
            print(shownConfig, 0, Severity::Warning,
                  "cannot be read (" + failureText(code) + "): the directory is no profile");
    }

    void checkEntries(const Profile& profile, const ConfigLineNumbers& lines, const std::string& shownConfig)
    {
        const auto spelling = [&](const std::string& entry, std::size_t line, char marker) {
            if (const std::size_t nul = entry.find('\0'); nul != std::string::npos)
                add(shownConfig, line, Severity::Warning, Quoted{entry},
                    " holds a NUL byte: the install uses only the bytes before it, ",
                    Quoted{std::string_view(entry).substr(0, nul)});
            if (entry.ends_with('\r'))
                add(shownConfig, line, Severity::Warning, Quoted{entry},
                    " ends in a CR, which is part of the file name");
            if (hasDriveLetter(entry))
                add(shownConfig, line, Severity::Warning, Quoted{entry},
                    " holds a drive letter, yet it is joined to the profile and target directories");
            // Judged here, target or not: the install refuses it wherever it points.
            bool climbs = false;
            const std::string cleaned = cleanEntry(entry, climbs);
            if (refusedEntryCode(cleaned, climbs) != 0)
                add(shownConfig, line, Severity::Error, Quoted{entry},
                    climbs ? " climbs above the target directory with '..'" : " names a device, not a file",
                    marker == '-' ? "; the install passes over it" : kWouldStop);
        };
        // In the order of the file, so that a repeat is reported where it stands second.
        std::vector<Listed>& all = listed_;
        all.clear();
        keys_.clear();
        const auto gather = [&](const std::vector<std::string>& list, const std::vector<std::size_t>& numbers,
                                char marker) {
            for (std::size_t i = 0; i < list.size() && i < numbers.size(); ++i)
                all.push_back({numbers[i], marker, &list[i], marker == kDeleteMarker, 0, 0, {}, 0});
        };
        gather(profile.deleteList, lines.deleteLines, kDeleteMarker);
        gather(profile.replaceList, lines.replaceLines, kReplaceMarker);
        gather(profile.addList, lines.addLines, kAddMarker);
        std::sort(all.begin(), all.end(), [](const Listed& a, const Listed& b) { return a.line < b.line; });
        markRepeats(all);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Listed& item = all[i];
            spelling(*item.entry, item.line, item.marker);
            if (item.first == i) continue;
            const Listed& first = all[item.first];
            if (first.marker == item.marker)
                add(shownConfig, item.line, Severity::Warning, Quoted{*item.entry}, " is listed twice with '",
                    item.marker, "': first on line ", first.line);
            else
                add(shownConfig, item.line, Severity::Warning, Quoted{*item.entry},
                    " is listed with both '+' and '*': first on line ", first.line);
        }

        looks_.forgetChanges();
        const PlanOptions options{withTarget_, true};
        for (const PlannedStep& step : planInstall(profile, target_, options, looks_)) {
            const std::vector<std::size_t>& numbers = lines.linesOf(step.pass);
            const std::size_t line = step.entry < numbers.size() ? numbers[step.entry] : 0;
            judge(step, shownConfig, line);
        }
    }

    // Points each entry of `all` (in file order) at the first one of its kind,
    // deleted or copied, with the same key: sorted by key rather than kept in
    // a table, so that a profile's entries cost no allocation each.
    void markRepeats(std::vector<Listed>& all)
    {
        order_.clear();
        for (std::size_t i = 0; i < all.size(); ++i) {
            Listed& item = all[i];
            item.first = i;
            item.keyBegin = keys_.size();
            appendKey(keys_, *item.entry, scratch_);
            item.keyEnd = keys_.size();
            order_.push_back(i);
        }
        for (Listed& item : all) item.key = std::string_view(keys_).substr(item.keyBegin, item.keyEnd - item.keyBegin);
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            if (all[a].deleted != all[b].deleted) return all[a].deleted;
            const int order = all[a].key.compare(all[b].key);
            return order != 0 ? order < 0 : a < b;
        });
        for (std::size_t k = 1; k < order_.size(); ++k) {
            const Listed& before = all[order_[k - 1]];
            Listed& now = all[order_[k]];
            if (before.deleted == now.deleted && before.key == now.key) now.first = before.first;
        }
    }

    // Most steps find nothing: their paths are shown only when they do.
    void judge(const PlannedStep& step, const std::string& shownConfig, std::size_t line)
    {
        switch (step.action) {
        case Action::Keep:
            if (step.cause == Cause::DeleteRefused)
                add(shownConfig, line, Severity::Note, Shown{step.path},
                    " cannot be deleted; the install passes over it");
            return;
        case Action::Skip:
            if (step.cause == Cause::SourceMissing)
                add(shownConfig, line, Severity::Note, "source ", Shown{step.copy.source},
                    " does not exist; the install passes over it");
            else if (step.cause == Cause::DirectoryNotDirectory)
                add(shownConfig, line, Severity::Note, Shown{step.copy.directory},
                    " is no directory; the install passes over ", Shown{step.copy.destination});
            return;
        case Action::Fail: break;
        default: return;
        }
        const auto fail = [&](const auto&... pieces) {
            add(shownConfig, line, Severity::Error, pieces..., kWouldStop);
        };
        switch (step.cause) {
        case Cause::SourceMissing: fail("source ", Shown{step.copy.source}, " does not exist"); break;
        case Cause::SourceNotRegular:
            fail("source ", Shown{step.copy.source}, " is ", kindText(step.sourceKind), ", not a regular file");
            break;
        case Cause::ParentMissing:
            fail("directory ", Shown{step.path},
                 " cannot be created, as the directory above it does not exist either (only one missing level is "
                 "created)");
            break;
        case Cause::ParentNotDirectory:
            fail("directory ", Shown{step.path}, " cannot be created, as what stands above it is no directory");
            break;
        case Cause::DirectoryNotDirectory:
            fail(Shown{step.copy.directory}, " is no directory, so ", Shown{step.copy.destination},
                 " cannot be written");
            break;
        case Cause::DestinationIsDirectory:
            fail("destination ", Shown{step.copy.destination}, " is a directory");
            break;
        case Cause::DestinationReadOnly:
            fail("destination ", Shown{step.copy.destination}, " is read-only");
            break;
        case Cause::Outside: break;  // reported with the entry's spelling
        default: fail("the copy would fail: ", failureText(step.code)); break;
        }
    }

    // A finding printed with the others of its directory, in line order.
    template <typename... Pieces>
    void add(const std::string& path, std::size_t line, Severity severity, const Pieces&... pieces)
    {
        const std::size_t begin = texts_.size();
        (append(texts_, pieces), ...);
        findings_.push_back({&path, line, severity, begin, texts_.size()});
    }

    void append(std::string& out, std::string_view text) { out += text; }
    void append(std::string& out, char c) { out += c; }
    void append(std::string& out, std::size_t number)
    {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    }
    void append(std::string& out, const Quoted& quoted) { appendQuoted(out, quoted.text); }
    void append(std::string& out, const Shown& shown)
    {
        // Handed over and back, so that the scratch string keeps its room.
        scratch_.assign(shown.path);
        scratch_ = platform::terminalPath(std::move(scratch_));
        append(out, Quoted{scratch_});
    }

    void print(const std::string& path, std::size_t number, Severity severity, std::string_view text)
    {
        printLine(out_->text, path, number, severity, text);
        if (severity == Severity::Error) ++out_->errors;
        if (severity == Severity::Warning) ++out_->warnings;
    }

    const std::string& target_;
    bool withTarget_;
    DirectoryReport* out_ = nullptr;
    PlanLooks looks_{true};
    Profile profile_;
    ConfigLineNumbers lineNumbers_;
    std::vector<Listed> listed_;
    std::vector<std::size_t> order_;  // indices into listed_, by key
    std::vector<Finding> findings_;
    std::string texts_, keys_, scratch_;
};

// The directories are judged on several threads at once and printed in the
// order of the root, each as soon as those before it are.
class Checker {
public:
    Checker(const std::string& profilesRoot, const std::string* targetDir)
        : root_(profilesRoot), target_(targetDir ? *targetDir : std::string()), withTarget_(targetDir != nullptr)
    {
    }

    int run()
    {
        prefix_ = profilesPrefix(root_);
        dirs_ = listProfileDirs(prefix_);
        const std::size_t threads = std::min<std::size_t>({platform::processorsAvailable(), kMaxThreads, dirs_.size()});
        if (threads < 2) {
            // One processor: a thread of its own would only take turns with this one.
            DirectoryChecker checker(target_, withTarget_);
            for (std::size_t i = 0; i < dirs_.size(); ++i) {
                DirectoryReport report;
                check(checker, i, report);
                printReport(report);
            }
        } else {
            reports_.resize(dirs_.size());
            done_ = std::vector<char>(dirs_.size(), 0);
            std::vector<std::jthread> workers;
            for (std::size_t t = 0; t < threads; ++t) workers.emplace_back([this] { work(); });
            for (std::size_t i = 0; i < dirs_.size(); ++i) {
                std::unique_lock lock(mutex_);
                waitingFor_ = i;
                ready_.wait(lock, [&] { return done_[i] != 0; });
                lock.unlock();
                printReport(reports_[i]);
                reports_[i] = {};  // its room goes back at once
            }
        }
        if (profiles_ == 0) {
            std::string line;
            printLine(line, shownPath(root_), 0, Severity::Warning, "no profile here: vendix would end at once");
            ++warnings_;
            out_.text(line);
        }
        out_.text(plural(profiles_, "profile") + ", " + plural(errors_, "error") + ", " +
                  plural(warnings_, "warning") + "\n");
        out_.flush();
        return errors_ == 0 ? EXIT_NO_ERROR_FORESEEN : EXIT_ERROR_FORESEEN;
    }

private:
    // Measured on 10,000 profiles: 8 threads 80 ms, 15 threads 62 ms.
    static constexpr std::size_t kMaxThreads = 16;

    void check(DirectoryChecker& checker, std::size_t i, DirectoryReport& report) const
    {
        checker.check(dirs_[i], dirs_[i].substr(prefix_.size()), prefix_, report);
    }

    void work()
    {
        DirectoryChecker checker(target_, withTarget_);
        for (std::size_t i; (i = next_++) < dirs_.size();) {
            check(checker, i, reports_[i]);
            std::lock_guard lock(mutex_);
            done_[i] = 1;
            // Only the directory the printing waits for wakes it, not each one.
            if (i == waitingFor_) ready_.notify_one();
        }
    }

    void printReport(DirectoryReport& report)
    {
        errors_ += report.errors;
        warnings_ += report.warnings;
        if (!report.profile) {
            out_.text(report.text);
            return;
        }
        ++profiles_;
        const auto [first, inserted] = names_.emplace(report.name, report.nameLine);
        if (inserted) {
            out_.text(report.text);
            return;
        }
        std::string text = "display name ";
        appendQuoted(text, report.name);
        text += " is already that of ";
        text += first->second;
        std::string line;
        printLine(line, report.shownConfig, report.nameNumber, Severity::Warning, text);
        ++warnings_;
        out_.text(std::string_view(report.text).substr(0, report.nameAt));
        out_.text(line);
        out_.text(std::string_view(report.text).substr(report.nameAt));
    }

    std::string root_;
    std::string target_;
    bool withTarget_;
    std::string prefix_;
    std::vector<std::string> dirs_;
    std::vector<DirectoryReport> reports_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<char> done_;  // under mutex_
    std::size_t waitingFor_ = 0;  // the directory printed next, under mutex_
    TerminalReport out_;
    std::unordered_map<std::string, std::string> names_;  // display name: where it was first
    std::size_t profiles_ = 0, errors_ = 0, warnings_ = 0;
};

}  // namespace

int checkProfiles(const std::string& profilesRoot, const std::string* targetDir)
{
    return Checker(profilesRoot, targetDir).run();
}

// The way back's files: one level per install, written as its steps start
// and once more when it ends.

#include "install/way_back.h"

#include "install/plan.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

constexpr char kLevelHeader[] = "vendix-level 1";
constexpr char kJournalHeader[] = "vendix-journal 1";
constexpr char kLevelEnd[] = "end";  // a level's last line: a journal has none
constexpr char kTargetHeader[] = "vendix-target 1";
constexpr char kJournalSuffix[] = ".journal";
constexpr std::uint32_t kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike
// A level's line of what was not kept, beside its path: the system's text.
constexpr std::uint64_t kProblemRoom = 1024;

// Tabs and line ends separate the fields: they never appear inside one.
void appendEscaped(std::string& out, const std::string& text)
{
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            constexpr char kDigits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned byte = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of `line` as views into it, up to N: their number, or N + 1
// where there are more. A level is read field by field, with no copies.
template <std::size_t N>
std::size_t splitInto(std::string_view line, char separator, std::array<std::string_view, N>& out)
{
    std::size_t count = 0, from = 0;
    for (;;) {
        if (count == N) return N + 1;
        const std::size_t at = line.find(separator, from);
        out[count++] = line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (at == std::string_view::npos) return count;
        from = at + 1;
    }
}

// A number as strtoull reads its digits; 0 where there are none.
template <typename T>
T numberIn(std::string_view text, int base = 10)
{
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

std::vector<std::string> fields(const std::string& line, char separator)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(separator, from);
        out.push_back(line.substr(from, at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

char kindLetter(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::File: return 'f';
    case platform::EntryKind::Directory: return 'd';
    case platform::EntryKind::Other: return 'o';
    case platform::EntryKind::Missing: break;
    }
    return '-';
}

// kind:device:inode:size:modified:mode(octal):owner:group; each step of an
// install formats two, on the pool's threads.
void appendFacts(std::string& text, const platform::FileFacts& f)
{
    if (f.kind == platform::EntryKind::Missing) {
        text += '-';
        return;
    }
    text += kindLetter(f.kind);
    const auto field = [&](auto value, int base = 10) {
        char digits[24];  // a 64-bit number's 20 digits and its sign
        text += ':';
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
    };
    field(f.device);
    field(f.inode);
    field(f.size);
    field(f.modified);
    field(f.mode, 8);
    field(f.owner);
    field(f.group);
}

bool parseFacts(std::string_view text, platform::FileFacts& f)
{
    f = platform::FileFacts{};
    if (text == "-") return true;
    std::array<std::string_view, 8> parts;
    if (splitInto(text, ':', parts) != parts.size() || parts[0].size() != 1) return false;
    switch (parts[0][0]) {
    case 'f': f.kind = platform::EntryKind::File; break;
    case 'd': f.kind = platform::EntryKind::Directory; break;
    case 'o': f.kind = platform::EntryKind::Other; break;
    default: return false;
    }
    f.device = numberIn<std::uint64_t>(parts[1]);
    f.inode = numberIn<std::uint64_t>(parts[2]);
    f.size = numberIn<std::uint64_t>(parts[3]);
    f.modified = numberIn<std::int64_t>(parts[4]);
    f.mode = numberIn<std::uint32_t>(parts[5], 8);
    f.owner = numberIn<std::uint32_t>(parts[6]);
    f.group = numberIn<std::uint32_t>(parts[7]);
    return true;
}

constexpr const char* kKindWords[] = {"replace", "create", "delete", "mkdir", "record"};

// Into one buffer: an install formats a line for each file it changes.
void appendStepLine(std::string& out, const WayBackStep& step)
{
    out += kKindWords[static_cast<int>(step.kind)];
    out += '\t';
    appendEscaped(out, step.path);
    out += '\t';
    if (step.kept.empty()) out += '-';
    else appendEscaped(out, step.kept);
    out += '\t';
    appendFacts(out, step.before);
    out += '\t';
    appendFacts(out, step.after);
    out += '\n';
}

// Formatted in room to spare and copied at its size: an install holds each
// line until its end.
std::string stepLine(const WayBackStep& step)
{
    std::string line;
    line.reserve(256);
    appendStepLine(line, step);
    return std::string(line);
}

std::string header(const Level& level, bool journal)
{
    std::string text = std::string(journal ? kJournalHeader : kLevelHeader) + "\n";
    text += "time " + std::to_string(level.time) + "\n";
    text += "profile " + escaped(level.profileName) + "\n";
    text += "profile-dir " + escaped(level.profileDir) + "\n";
    if (!level.recordFile.empty()) text += "record " + escaped(level.recordFile) + "\n";
    for (const std::string& problem : level.problems) text += "problem " + escaped(problem) + "\n";
    return text;
}

bool readWhole(const std::string& path, std::string& text)
{
    platform::FileReader reader;
    if (!reader.open(path)) return false;
    platform::setLastError(0);
    text.clear();
    std::vector<char> buffer(1 << 16);
    platform::FileReader::Piece piece;
    while (reader.next(buffer.data(), buffer.size(), piece)) {
        if (piece.zeros) text.append(piece.zeros, '\0');
        text.append(buffer.data(), piece.size);
    }
    return platform::lastError() == 0;
}

std::string hex(std::uint64_t value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

std::string joined(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

// The path's FNV-1a hash, its size and time: a file switched away from and
// back to meets its own kept copy under the same name.
std::string keptNameOf(const std::string& path, const platform::FileFacts& facts)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[80];
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%" PRIu64 "-%" PRId64, hash, facts.size, facts.modified);
    return name;
}

std::uint64_t levelNumberOf(const std::string& name, bool& journal)
{
    journal = name.size() > std::strlen(kJournalSuffix) &&
              name.compare(name.size() - std::strlen(kJournalSuffix), std::string::npos, kJournalSuffix) == 0;
    const std::string digits = journal ? name.substr(0, name.size() - std::strlen(kJournalSuffix)) : name;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoull(digits.c_str(), nullptr, 10);
}

// The files in `dir`; with `beneath`, those one directory down too, as
// "DIRECTORY/NAME" (the engine may keep files in directories of the store).
std::vector<std::string> namesIn(const std::string& dir, bool beneath = false)
{
    std::vector<std::string> names, directories;
    platform::DirectorySearch search;
    platform::FindEntry entry;
    for (bool found = search.findFirst(dir + "\\*.*", entry); found; found = search.findNext(entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        if (!entry.isDirectory) names.push_back(entry.name);
        else if (beneath) directories.push_back(entry.name);
    }
    for (const std::string& sub : directories)
        for (const std::string& name : namesIn(joined(dir, sub))) names.push_back(sub + "/" + name);
    return names;
}

std::string errorTextOf(std::uint32_t code)
{
    std::string text;
    if (!platform::errorText(code, text)) text = "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The most a step's line can take beside its path: its word, the separators,
// a kept name ("PA/" and a hash, a size and a time, ".N" or ".PID.INODE")
// and two facts of eight fields, each number at its widest.
constexpr std::uint64_t kStepLineBeyondPath = 8 + 1 + 104 + 1 + 120 + 1 + 120 + 1;

std::uint64_t escapedSize(const std::string& text)
{
    std::uint64_t size = text.size();
    for (const char c : text)
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') size += 2;
    return size;
}

// The most the steps of installing `profile` can write into its level: a
// line per entry, one per directory an entry may make, the record's.
std::uint64_t stepsRoomFor(const Profile& profile, const std::string& recordFile)
{
    std::uint64_t room = escapedSize(recordFile) + kStepLineBeyondPath, longest = 0;
    std::set<std::string> directories;
    const auto add = [&](const std::vector<std::string>& entries, bool copies) {
        for (const std::string& entry : entries) {
            bool climbs = false;
            const std::string clean = cleanEntry(entry, climbs);
            room += escapedSize(clean) + kStepLineBeyondPath;
            const std::size_t at = clean.find_last_of('\\');
            if (copies && at != std::string::npos && directories.insert(clean.substr(0, at)).second)
                room += escapedSize(clean.substr(0, at)) + kStepLineBeyondPath;
            longest = std::max(longest, escapedSize(clean));
        }
    };
    add(profile.deleteList, false);
    add(profile.replaceList, true);
    add(profile.addList, true);
    // And the line that says what was not kept: a path and the system's text.
    return room + longest + escapedSize(recordFile) + kProblemRoom;
}

}  // namespace

std::string formatLevel(const Level& level, bool journal)
{
    std::string text = header(level, journal);
    for (const WayBackStep& step : level.steps) appendStepLine(text, step);
    if (!journal) text += std::string(kLevelEnd) + "\n";
    return text;
}

namespace {

// Walks a level's lines: `step` gets the fields of each step line, `other`
// the key and the escaped value of each other line. False where the text is
// no level: another header, or neither an end nor a journal's.
template <typename Step, typename Other>
bool walkLevel(std::string_view all, bool& interrupted, Step step, Other other)
{
    interrupted = false;
    std::size_t from = 0;
    bool first = true, ended = false;
    while (from < all.size()) {
        std::size_t at = all.find('\n', from);
        // A journal's last line may be cut short by a kill: it is passed over.
        if (at == std::string_view::npos) break;
        const std::string_view line = all.substr(from, at - from);
        from = at + 1;
        if (first) {
            if (line == kJournalHeader) interrupted = true;
            else if (line != kLevelHeader) return false;
            first = false;
            continue;
        }
        if (line == kLevelEnd) {
            ended = true;
            break;
        }
        const std::size_t space = line.find(' ');
        const std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos && (space == std::string_view::npos || tab < space)) {
            std::array<std::string_view, 5> f;
            if (splitInto(line, '\t', f) != f.size()) continue;
            const auto word = std::find(std::begin(kKindWords), std::end(kKindWords), f[0]);
            if (word != std::end(kKindWords)) step(static_cast<WayBackStep::Kind>(word - std::begin(kKindWords)), f);
            continue;
        }
        other(line.substr(0, space), space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
    }
    return !first && (ended || interrupted);
}

}  // namespace

bool parseLevel(const std::string& text, Level& level)
{
    level = Level{};
    level.steps.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    const auto step = [&](WayBackStep::Kind kind, const std::array<std::string_view, 5>& f) {
        WayBackStep s;
        s.kind = kind;
        if (!parseFacts(f[3], s.before) || !parseFacts(f[4], s.after)) return;
        s.path = unescaped(f[1]);
        if (f[2] != "-") s.kept = unescaped(f[2]);
        level.steps.push_back(std::move(s));
    };
    const auto other = [&](std::string_view key, std::string_view escapedValue) {
        const std::string value = unescaped(escapedValue);
        if (key == "time") level.time = numberIn<std::int64_t>(value);
        else if (key == "profile") level.profileName = value;
        else if (key == "profile-dir") level.profileDir = value;
        else if (key == "record") level.recordFile = value;
        else if (key == "problem") level.problems.push_back(value);
    };
    return walkLevel(text, level.interrupted, step, other);
}

std::vector<WayBackStep> nettedSteps(const std::vector<WayBackStep>& steps)
{
    std::vector<WayBackStep> out;
    std::unordered_map<std::string, std::size_t> at;  // kind Record apart: its path is no entry
    for (const WayBackStep& step : steps) {
        const std::string key = (step.kind == WayBackStep::Kind::Record ? "r" : "e") + step.path;
        const auto found = at.find(key);
        if (found == at.end()) {
            at.emplace(key, out.size());
            out.push_back(step);
            continue;
        }
        WayBackStep& net = out[found->second];
        if (net.kind == WayBackStep::Kind::Directory || net.kind == WayBackStep::Kind::Record) {
            net.after = step.after;
            continue;
        }
        net.after = step.after;
        const bool was = net.before.kind != platform::EntryKind::Missing;
        const bool is = net.after.kind != platform::EntryKind::Missing;
        net.kind = was && is ? WayBackStep::Kind::Replace
                   : was     ? WayBackStep::Kind::Delete
                             : WayBackStep::Kind::Create;
    }
    // Made and then deleted again: nothing to undo.
    std::erase_if(out, [](const WayBackStep& s) {
        return s.kind == WayBackStep::Kind::Create && s.after.kind == platform::EntryKind::Missing;
    });
    return out;
}

namespace {

// The histories in `targets` kept for a directory under the path `targetDir`.
std::vector<std::string> historiesAt(const std::string& targets, const std::string& targetDir)
{
    const std::string path = escaped(platform::absolutePath(targetDir));
    std::vector<std::string> found;
    platform::DirectorySearch search;
    platform::FindEntry entry;
    for (bool more = search.findFirst(targets + "\\*.*", entry); more; more = search.findNext(entry)) {
        std::string text;
        const std::string dir = joined(targets, entry.name);
        if (!entry.isDirectory || !readWhole(joined(dir, "target"), text)) continue;
        const std::vector<std::string> lines = fields(text, '\n');
        if (lines.size() >= 3 && lines[2] == path) found.push_back(dir);
    }
    return found;
}

}  // namespace

TargetHistory::Opened TargetHistory::open(const std::string& targetDir, bool create, std::string& problem,
                                          const std::function<void()>& beforeWaiting)
{
    std::string state;
    if (!platform::stateDirectory(state, problem)) return Opened::Failed;
    platform::FileFacts target;
    if (!platform::factsAt(targetDir + "\\.", target) || target.kind != platform::EntryKind::Directory) {
        problem = errorTextOf(platform::lastError());
        return Opened::Failed;
    }
    state_ = state;
    const std::string targets = joined(state, "targets");
    dir_ = joined(targets, hex(target.device) + "-" + hex(target.inode));
    kept_ = joined(dir_, "kept");
    levels_ = joined(dir_, "levels");
    const std::string identity = std::string(kTargetHeader) + "\n" + std::to_string(target.device) + " " +
                                 std::to_string(target.inode) + " " + std::to_string(target.born) + "\n" +
                                 escaped(platform::absolutePath(targetDir)) + "\n";
    const std::string identityFile = joined(dir_, "target");

    platform::FileFacts here;
    const bool exists = platform::factsAt(dir_, here) && here.kind == platform::EntryKind::Directory;
    // Another directory under the same path had a history: it was made again.
    if (!exists && !create) return historiesAt(targets, targetDir).empty() ? Opened::None : Opened::Remade;
    const auto failed = [&] {
        problem = errorTextOf(platform::lastError());
        return Opened::Failed;
    };
    if (!platform::makePrivateDirectory(state) || !platform::makePrivateDirectory(targets) ||
        !platform::makePrivateDirectory(dir_))
        return failed();
    const std::string lock = joined(dir_, "lock");
    if (!lock_.lock(lock, !beforeWaiting)) {
        if (!lock_.busy()) return failed();
        beforeWaiting();
        if (!lock_.lock(lock)) return failed();
    }
    std::string known;
    if (readWhole(identityFile, known) && known != identity) {
        // The same device and inode, but born at another time: another
        // directory. One cut short by a kill is written again.
        const std::vector<std::string> a = fields(known, '\n'), b = fields(identity, '\n');
        const bool sameDirectory = a.size() < 4 || a[1] == b[1];
        if (!sameDirectory) {
            if (!create) return Opened::Remade;
            if (!platform::removeTree(kept_) && platform::factsAt(kept_, here) &&
                here.kind != platform::EntryKind::Missing)
                return failed();
            if (!platform::removeTree(levels_) && platform::factsAt(levels_, here) &&
                here.kind != platform::EntryKind::Missing)
                return failed();
        }
    }
    if (!create && !exists) return Opened::None;
    if (!platform::makePrivateDirectory(kept_) || !platform::makePrivateDirectory(levels_)) return failed();
    if (!exists) {
        // The directory that had its path before is gone from it (removed, or
        // moved away): what was kept for it would hold its files for ever.
        for (const std::string& other : historiesAt(targets, targetDir)) {
            platform::FileLock held;
            if (other != dir_ && held.lock(joined(other, "lock"))) platform::removeTree(other);
        }
    }
    // The path is kept beside the identity: it may be reached another way now.
    // A new one is written as it is (the install's flushes take it to the
    // disk); one that changes, whole.
    const bool written = known.empty() ? platform::appendFile(identityFile, identity)
                                       : known == identity || platform::replaceFile(identityFile, identity);
    if (!written) return failed();
    return Opened::Ok;
}

std::string TargetHistory::levelPath(std::uint64_t number, bool journal) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%08" PRIu64 "%s", number, journal ? kJournalSuffix : "");
    return joined(levels_, name);
}

std::string TargetHistory::keptPath(const std::string& name) const { return joined(kept_, name); }

std::vector<std::uint64_t> TargetHistory::levels()
{
    std::set<std::uint64_t> finished, journals;
    for (const std::string& name : namesIn(levels_)) {
        bool journal = false;
        if (const std::uint64_t n = levelNumberOf(name, journal)) (journal ? journals : finished).insert(n);
    }
    for (const std::uint64_t n : journals)
        if (finished.contains(n)) platform::deleteFile(levelPath(n, true));  // ended; its journal not yet removed
    finished.insert(journals.begin(), journals.end());
    return {finished.begin(), finished.end()};
}

bool TargetHistory::readText(std::uint64_t number, std::string& text)
{
    return readWhole(levelPath(number, false), text) || readWhole(levelPath(number, true), text);
}

bool TargetHistory::read(std::uint64_t number, Level& level)
{
    std::string text;
    if (!readText(number, text) || !parseLevel(text, level)) return false;
    level.number = number;
    return true;
}

bool TargetHistory::cutShortAtItsStart(std::uint64_t number)
{
    platform::FileFacts finished;
    std::string text;
    const std::string header = std::string(kJournalHeader) + "\n";
    return platform::factsAt(levelPath(number, false), finished) && finished.kind == platform::EntryKind::Missing &&
           readWhole(levelPath(number, true), text) && text.size() < header.size() && header.starts_with(text);
}

bool TargetHistory::write(const Level& level) { return write(level.number, formatLevel(level, false)); }

bool TargetHistory::write(std::uint64_t number, const std::string& text)
{
    return platform::replaceFile(levelPath(number, false), text);
}

bool TargetHistory::drop(std::uint64_t number)
{
    for (const bool journal : {false, true})
        if (!platform::deleteFile(levelPath(number, journal)) && platform::lastError() != kNotFound) return false;
    collectGarbage();
    return true;
}

void TargetHistory::mergeOldest()
{
    for (std::vector<std::uint64_t> numbers = levels(); numbers.size() > kMaxLevels; numbers = levels()) {
        Level older, newer;
        if (!read(numbers[0], older) || !read(numbers[1], newer)) return;
        std::vector<WayBackStep> all = older.steps;
        all.insert(all.end(), newer.steps.begin(), newer.steps.end());
        // The merged level takes the newer one's number: undone after the levels above it.
        Level merged = newer;
        merged.steps = nettedSteps(all);
        merged.profileName = older.profileName + " + " + newer.profileName;
        merged.problems.insert(merged.problems.begin(), older.problems.begin(), older.problems.end());
        merged.interrupted = false;
        if (!write(merged)) return;
        platform::deleteFile(levelPath(newer.number, true));
        platform::deleteFile(levelPath(older.number, false));
        platform::deleteFile(levelPath(older.number, true));
        collectGarbage();  // what the netting no longer names
    }
}

std::unordered_map<std::string, int> TargetHistory::keptNames(bool* complete)
{
    // Only the kept names are made of each level's lines: an undo and the
    // merge beyond the last level read every level for them. A line whose
    // facts are unreadable still counts: a name counted once too often is
    // copied back rather than moved, and kept rather than removed.
    std::unordered_map<std::string, int> named;
    if (complete) *complete = true;
    const auto step = [&](WayBackStep::Kind, const std::array<std::string_view, 5>& f) {
        if (f[2] != "-") ++named[unescaped(f[2])];
    };
    for (const std::uint64_t n : levels()) {
        std::string text;
        bool interrupted = false;
        if ((!readText(n, text) || !walkLevel(text, interrupted, step, [](std::string_view, std::string_view) {})) &&
            complete)
            *complete = false;
    }
    return named;
}

void TargetHistory::collectGarbage()
{
    bool complete = true;
    const std::unordered_map<std::string, int> named = keptNames(&complete);
    if (!complete) return;  // a level unreadable: nothing is taken for unused
    for (const std::string& name : namesIn(kept_, true))
        if (!named.contains(name)) platform::deleteFile(keptPath(name));
}

bool keepingWanted()
{
    const char* wanted = std::getenv("VENDIX_WAY_BACK");
    return !wanted || std::strcmp(wanted, "off") != 0;
}

void InstallKeeping::problem(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (!level_.problems.empty()) return;  // one line per install
    level_.problems.push_back(text);
    platform::writeStandardError("vendix: no way back kept for " + shownPath(targetDir_) + ": " + quotedForTerminal(text) +
                                 "\n");
}

bool InstallKeeping::begin(const std::string& targetDir, const Profile& profile, const std::string& recordFile)
{
    targetDir_ = targetDir;
    std::string why;
    if (history_.open(targetDir, true, why) != TargetHistory::Opened::Ok) {
        problem(why);
        return false;
    }
    const std::vector<std::uint64_t> numbers = history_.levels();
    level_.number = numbers.empty() ? 1 : numbers.back() + 1;
    level_.time = static_cast<std::int64_t>(std::time(nullptr));
    level_.profileName = profile.name;
    level_.profileDir = platform::absolutePath(profile.dir);
    if (!recordFile.empty()) level_.recordFile = platform::absolutePath(recordFile);
    // Made on the disk by the first flush, before the first step: a kill
    // before it leaves a journal with no step, which is no level.
    if (!journal_.append(history_.levelPath(level_.number, true), formatLevel(level_, true))) {
        problem(errorTextOf(platform::lastError()));
        journal_.close();
        platform::deleteFile(history_.levelPath(level_.number, true));
        return false;
    }
    // Room for every line the journal may take, and then for the level
    // written beside it at the end: a disk that fills meanwhile (with kept
    // files, or anyone's) leaves the way back whole, saying what it missed.
    const std::uint64_t room = stepsRoomFor(profile, level_.recordFile);
    if (!journal_.reserve(2 * room + header(level_, false).size())) {
        problem(errorTextOf(platform::lastError()));
        journal_.close();
        platform::deleteFile(history_.levelPath(level_.number, true));
        return false;
    }
    active_ = true;
    return true;
}

std::string InstallKeeping::keptName(const platform::StepToKeep& step)
{
    return keptNameOf(step.entry, step.before);
}

InstallKeeping::Shard& InstallKeeping::shardOfThisThread()
{
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t slot = threads++ % kShards;
    return shards_[slot];
}

std::uint64_t InstallKeeping::starting(const platform::StepToKeep& step)
{
    WayBackStep kept;
    kept.kind = static_cast<WayBackStep::Kind>(static_cast<int>(step.kind));
    kept.path = step.entry;
    kept.kept = step.kept;
    kept.before = step.before;
    kept.after = step.after;
    if (step.kept.empty() && step.before.kind != platform::EntryKind::Missing)
        problem(kept.path + ": " + errorTextOf(step.keepError));
    // Only what the level's end needs is kept of it: an install holds one for each file.
    Started started;
    started.keptAnew = !step.kept.empty() && !step.keptBefore;
    started.line = stepLine(kept);
    started.kept = std::move(kept.kept);
    started.number = ++steps_;
    Shard& shard = shardOfThisThread();
    std::lock_guard lock(shard.mutex);
    const Started& added = shard.started.emplace_back(std::move(started));
    shard.unjournalled.emplace_back(added.number, &added.line);  // a deque's elements stay where they are
    return added.number;
}

void InstallKeeping::done(std::uint64_t step)
{
    if (step == 0) return;
    std::lock_guard lock(madeMutex_);
    made_.push_back(step);
}

void InstallKeeping::beforeFlush()
{
    // Held from the gathering to the end of the append: a caller that finds
    // nothing left to gather must not flush before another caller's append
    // of the lines it gathered (the caller's copy may need one of them).
    std::lock_guard journalLock(journalMutex_);
    // By the steps' numbers, taken as they started (a step numbered just
    // before another thread's gathering goes with the next append): a path's
    // later step after its earlier one.
    std::vector<std::pair<std::uint64_t, const std::string*>> lines;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        if (lines.empty()) lines.swap(shard.unjournalled);
        else std::move(shard.unjournalled.begin(), shard.unjournalled.end(), std::back_inserter(lines));
        shard.unjournalled.clear();
    }
    if (lines.empty()) return;
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t size = 0;
    for (const auto& line : lines) size += line.second->size();
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) text += *line.second;
    // The install goes on; only a kill before its end would find these steps missing.
    if (!journal_.append(history_.levelPath(level_.number, true), text))
        problem(errorTextOf(platform::lastError()));
}

void InstallKeeping::keepRecord(const std::string& recordFile)
{
    if (!active_ || recordFile.empty()) return;
    record_ = platform::absolutePath(recordFile);
    recordStep_ = Started{};
    recordWayBack_ = WayBackStep{};
    WayBackStep& step = recordWayBack_;
    step.kind = WayBackStep::Kind::Record;
    step.path = record_;
    platform::FileFacts before;
    if (!platform::factsAt(record_, before)) return;
    // Only a regular file or none: a FIFO or a device holds nothing to give back.
    if (before.kind != platform::EntryKind::File && before.kind != platform::EntryKind::Missing) return;
    step.before = before;
    bool already = false;
    if (before.kind == platform::EntryKind::File) {
        // Kept once, as the engine keeps files: the same name for the same content.
        step.kept = keptNameOf(record_, before);
        platform::FileFacts there;
        if (platform::factsAt(history_.keptPath(step.kept), there) && there.kind != platform::EntryKind::Missing) {
            std::string bytes;
            already = readWhole(record_, bytes) && platform::holdsBytes(history_.keptPath(step.kept), bytes);
            if (!already) step.kept += "." + std::to_string(level_.number);
        }
    }
    recordStep_.number = ++steps_;
    recordStep_.kept = step.kept;
    recordStep_.keptAnew = !step.kept.empty() && !already;
    {
        Shard& shard = shardOfThisThread();
        std::lock_guard lock(shard.mutex);
        recordStep_.line = stepLine(step);
        shard.unjournalled.emplace_back(recordStep_.number, &recordStep_.line);
    }
    recordKept_ = true;
    // Its line first: the copy's flush takes both to the disk.
    beforeFlush();
    if (recordStep_.keptAnew && !platform::copyFile(record_, history_.keptPath(recordStep_.kept), true)) {
        problem(record_ + ": " + errorTextOf(platform::lastError()));
        recordWayBack_.kept.clear();
        recordStep_.kept.clear();
        recordStep_.keptAnew = false;
    }
}

void InstallKeeping::recordWritten()
{
    if (!recordKept_) return;
    platform::FileFacts after;
    const platform::FileFacts& before = recordWayBack_.before;
    if (!platform::factsAt(record_, after) || (after.kind == before.kind && platform::sameFile(after, before)))
        return;  // left as it was
    recordWayBack_.after = after;
    done(recordStep_.number);
}

void InstallKeeping::finish()
{
    if (!active_) return;
    active_ = false;
    // Every step started, by its number.
    std::vector<const Started*> started(steps_ + 1, nullptr);
    for (const Shard& shard : shards_)
        for (const Started& s : shard.started) started[s.number] = &s;
    if (recordKept_) {
        recordStep_.line = stepLine(recordWayBack_);  // its result is known only now
        started[recordStep_.number] = &recordStep_;
    }
    // In the order the steps were made, which an undo reverses: the
    // copies of a pass are prepared in any order, but put in place in list order.
    std::vector<const Started*> made;
    {
        std::lock_guard lock(madeMutex_);
        for (const std::uint64_t n : made_)
            if (n < started.size() && started[n]) made.push_back(started[n]);
    }
    const std::string journal = history_.levelPath(level_.number, true);
    // What the journal did not use is the level's room.
    journal_.release();
    journal_.close();
    if (made.empty()) {
        // Nothing changed: no level, and nothing kept for one.
        for (const Started* s : started)
            if (s && s->keptAnew) platform::deleteFile(history_.keptPath(s->kept));
        platform::deleteFile(journal);
        return;
    }
    // The lines formatted as the steps started: formatLevel's, without formatting them again.
    std::string text = header(level_, false);
    std::size_t size = text.size() + sizeof kLevelEnd;
    for (const Started* s : made) size += s->line.size();
    text.reserve(size);
    for (const Started* s : made) text += s->line;
    text += std::string(kLevelEnd) + "\n";
    if (!history_.write(level_.number, text)) {
        problem(errorTextOf(platform::lastError()));
        return;  // the journal stays: an undo reads that
    }
    platform::deleteFile(journal);
    // What was kept for steps that never came to be (a create keeps nothing).
    std::vector<const Started*> unused;
    for (const Started* s : started)
        if (s && s->keptAnew) unused.push_back(s);
    if (!unused.empty()) {
        std::set<std::string> used;
        for (const Started* s : made)
            if (!s->kept.empty()) used.insert(s->kept);
        for (const Started* s : unused)
            if (!used.contains(s->kept)) platform::deleteFile(history_.keptPath(s->kept));
    }
    history_.mergeOldest();
}

// A target's history: its directory in the state directory, its identity,
// its lock, its levels, their merge and what no level names any more.

#include "install/target_history.h"

#include "platform/fs.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr char kTargetHeader[] = "vendix-target 1";
constexpr char kJournalSuffix[] = ".journal";
constexpr std::uint32_t kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike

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

// The histories in `targets` kept for a directory under the path `targetDir`.
std::vector<std::string> historiesAt(const std::string& targets, const std::string& targetDir)
{
    const std::string path = escapedField(platform::absolutePath(targetDir));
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

bool readWholeFile(const std::string& path, std::string& text) { return readWhole(path, text); }

std::string systemErrorText(std::uint32_t code) { return errorTextOf(code); }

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
                                 escapedField(platform::absolutePath(targetDir)) + "\n";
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
    return platform::factsAt(levelPath(number, false), finished) && finished.kind == platform::EntryKind::Missing &&
           readWhole(levelPath(number, true), text) && journalCutShortAtItsStart(text);
}

bool TargetHistory::write(const Level& level)
{
    return platform::replaceFile(levelPath(level.number, false), formatLevel(level, false));
}

bool TargetHistory::write(std::uint64_t number, const platform::ContentPieces& text)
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
    for (const std::uint64_t n : levels()) {
        std::string text;
        if ((!readText(n, text) || !countKeptNames(text, named)) && complete) *complete = false;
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

// The way back of one install: each step told by the copy engine kept in
// the journal before the step reaches the disk, and the level written at the end.

#include "install/way_back.h"

#include "install/kept_names.h"
#include "platform/console.h"
#include "util/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>

namespace {

// A level's line of what was not kept, beside its path: the system's text.
constexpr std::uint64_t kProblemRoom = 1024;

// The most a step's line can take beside its path: its word, the separators,
// a kept name ("PA/" and a hash, a size and a time, ".N" or ".PID.INODE")
// and two facts of eight fields, each number at its widest.
constexpr std::uint64_t kStepLineBeyondPath = 8 + 1 + 104 + 1 + 120 + 1 + 120 + 1;

// The most the steps of installing `profile` can write into its level: a
// line per entry, one per directory an entry may make, the record's. The
// entries as written bound them: the engine's clean form of an entry is
// never longer, and no two spellings of a directory make two.
std::uint64_t stepsRoomFor(const Profile& profile, const std::string& recordFile)
{
    std::uint64_t room = escapedSize(recordFile) + kStepLineBeyondPath, longest = 0;
    std::set<std::string_view> directories;
    const auto add = [&](const std::vector<std::string>& entries, bool copies) {
        for (const std::string& entry : entries) {
            const std::uint64_t size = escapedSize(entry);
            room += size + kStepLineBeyondPath;
            longest = std::max(longest, size);
            const std::size_t at = entry.find_last_of("\\/");
            if (copies && at != std::string::npos && directories.insert(std::string_view(entry).substr(0, at)).second)
                room += size + kStepLineBeyondPath;
        }
    };
    add(profile.deleteList, false);
    add(profile.replaceList, true);
    add(profile.addList, true);
    // And the line that says what was not kept: a path and the system's text.
    return room + longest + escapedSize(recordFile) + kProblemRoom;
}

}  // namespace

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
        problem(systemErrorText(platform::lastError()));
        journal_.close();
        platform::deleteFile(history_.levelPath(level_.number, true));
        return false;
    }
    // Room for every line the journal may take, and then for the level
    // written beside it at the end: a disk that fills meanwhile (with kept
    // files, or anyone's) leaves the way back whole, saying what it missed.
    const std::uint64_t room = stepsRoomFor(profile, level_.recordFile);
    if (!journal_.reserve(2 * room + levelHeader(level_, false).size())) {
        problem(systemErrorText(platform::lastError()));
        journal_.close();
        platform::deleteFile(history_.levelPath(level_.number, true));
        return false;
    }
    active_ = true;
    return true;
}

void InstallKeeping::use(platform::CopySession& session)
{
    if (!active_) return;
    storeError_ = session.useStore(history_.keptDirectory()) ? 0 : platform::lastError();
    storeInDirectories_ = session.storeHasDirectories();
}

template <class Prepared>
void InstallKeeping::keepOld(platform::CopySession& session, Prepared& prepared, StepToKeep& step)
{
    std::uint32_t code = storeError_;
    const std::vector<std::string> names = keptFileNames(step.entry, step.before, storeInDirectories_);
    // Twice: a copy of the same path on another thread may take the name meanwhile.
    for (int attempt = 0; attempt < 2 && code == 0 && !names.empty(); ++attempt) {
        // The first name that is free, or one that holds its bytes already;
        // else the last, this run's own, taken as it is.
        step.kept.clear();
        step.keptBefore = false;
        for (std::size_t n = 0; n + 1 < names.size() && step.kept.empty() && code == 0; ++n) {
            platform::InStore found = platform::InStore::Taken;
            if (!session.storeHas(prepared, names[n], found)) code = platform::lastError();
            else if (found != platform::InStore::Taken) {
                step.kept = names[n];
                step.keptBefore = found == platform::InStore::Same;
            }
        }
        if (code != 0) break;
        if (step.kept.empty()) step.kept = names.back();
        if (step.keptBefore || session.keepInStore(prepared, step.kept)) return;
        code = platform::lastError();
        if (platform::copyFailureOf(code) == platform::CopyFailure::DestinationExists) code = 0;
        else break;
    }
    step.kept.clear();
    step.keptBefore = false;
    step.keepError = code != 0 ? code : platform::badContentCode();
}

std::uint64_t InstallKeeping::keepCopy(platform::CopySession& session, platform::PreparedCopy& copy,
                                       const std::string& entry)
{
    const platform::StepFacts& facts = copy.step();
    if (!copy.ok() || facts.change == platform::StepFacts::Change::None) return 0;
    StepToKeep step;
    step.entry = entry;
    step.after = facts.after;
    if (facts.change == platform::StepFacts::Change::Replace) {
        step.kind = WayBackStep::Kind::Replace;
        step.before = facts.before;
        keepOld(session, copy, step);
    }
    return starting(step);
}

bool InstallKeeping::keepDelete(platform::CopySession& session, platform::PreparedDelete& del,
                                const std::string& entry, std::uint64_t& number)
{
    StepToKeep step;
    step.kind = WayBackStep::Kind::Delete;
    step.entry = entry;
    step.before = del.step().before;
    keepOld(session, del, step);
    number = starting(step);
    beforeFlush();
    // The journal's line and what keeps the file, on the disk before it goes.
    return session.flushStore();
}

std::uint64_t InstallKeeping::keepDirectory(const std::string& entry)
{
    StepToKeep step;
    step.kind = WayBackStep::Kind::Directory;
    step.entry = entry;
    const std::uint64_t number = starting(step);
    beforeFlush();
    return number;
}

InstallKeeping::Shard& InstallKeeping::shardOfThisThread()
{
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t slot = threads++ % kShards;
    return shards_[slot];
}

std::uint64_t InstallKeeping::starting(const StepToKeep& step)
{
    WayBackStep kept;
    kept.kind = step.kind;
    kept.path = step.entry;
    kept.kept = step.kept;
    kept.before = step.before;
    kept.after = step.after;
    if (step.kept.empty() && step.before.kind != platform::EntryKind::Missing)
        problem(kept.path + ": " + systemErrorText(step.keepError));
    // Only what the level's end needs is kept of it: an install holds one for each file.
    const std::string line = stepLine(kept);
    Started started;
    started.keptAnew = !step.kept.empty() && !step.keptBefore;
    started.lineSize = static_cast<std::uint32_t>(line.size());
    started.keptSize = static_cast<std::uint32_t>(kept.kept.size());
    started.number = ++steps_;
    Shard& shard = shardOfThisThread();
    std::lock_guard lock(shard.mutex);
    started.text = shard.texts.keep(line, kept.kept);
    shard.started.push_back(started);
    shard.unjournalled.emplace_back(started.number, started.line());
    return started.number;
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
    std::vector<std::pair<std::uint64_t, std::string_view>> lines;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        if (lines.empty()) lines.swap(shard.unjournalled);
        else std::move(shard.unjournalled.begin(), shard.unjournalled.end(), std::back_inserter(lines));
        shard.unjournalled.clear();
    }
    if (lines.empty()) return;
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t size = 0;
    for (const auto& line : lines) size += line.second.size();
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) text += line.second;
    // The install goes on; only a kill before its end would find these steps missing.
    if (!journal_.append(history_.levelPath(level_.number, true), text))
        problem(systemErrorText(platform::lastError()));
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
        step.kept = keptFileName(record_, before);
        platform::FileFacts there;
        if (platform::factsAt(history_.keptPath(step.kept), there) && there.kind != platform::EntryKind::Missing) {
            std::string bytes;
            already = readWholeFile(record_, bytes) && platform::holdsBytes(history_.keptPath(step.kept), bytes);
            if (!already) step.kept += "." + std::to_string(level_.number);
        }
    }
    recordStep_.number = ++steps_;
    recordStep_.keptAnew = !step.kept.empty() && !already;
    {
        Shard& shard = shardOfThisThread();
        std::lock_guard lock(shard.mutex);
        recordText_ = stepLine(step);
        recordStep_.lineSize = static_cast<std::uint32_t>(recordText_.size());
        recordText_ += step.kept;
        recordStep_.keptSize = static_cast<std::uint32_t>(step.kept.size());
        recordStep_.text = recordText_.data();
        shard.unjournalled.emplace_back(recordStep_.number, recordStep_.line());
    }
    recordKept_ = true;
    // Its line first: the copy's flush takes both to the disk.
    beforeFlush();
    if (recordStep_.keptAnew && !platform::copyFile(record_, history_.keptPath(step.kept), true)) {
        problem(record_ + ": " + systemErrorText(platform::lastError()));
        recordWayBack_.kept.clear();
        recordStep_.keptSize = 0;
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
        // Its result is known only now.
        recordText_ = stepLine(recordWayBack_);
        recordStep_.lineSize = static_cast<std::uint32_t>(recordText_.size());
        recordText_ += recordWayBack_.kept;
        recordStep_.keptSize = static_cast<std::uint32_t>(recordWayBack_.kept.size());
        recordStep_.text = recordText_.data();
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
            if (s && s->keptAnew) platform::deleteFile(history_.keptPath(std::string(s->kept())));
        platform::deleteFile(journal);
        return;
    }
    // The lines formatted as the steps started: formatLevel's, without
    // formatting them again, and a piece at a time (a million steps' lines
    // at once would double what the install holds at its end).
    const std::string header = levelHeader(level_, false);
    std::string piece;
    constexpr std::size_t kLinesInPiece = 4096;
    const std::size_t linePieces = (made.size() + kLinesInPiece - 1) / kLinesInPiece;
    const auto pieces = [&](std::size_t n, std::string_view& text) {
        if (n == 0) {
            text = header;
            return true;
        }
        if (n > linePieces) return false;
        const std::size_t first = (n - 1) * kLinesInPiece, end = std::min(made.size(), first + kLinesInPiece);
        piece.clear();
        for (std::size_t i = first; i < end; ++i) piece += made[i]->line();
        if (n == linePieces) piece += levelEndLine();
        text = piece;
        return true;
    };
    if (!history_.write(level_.number, pieces)) {
        problem(systemErrorText(platform::lastError()));
        return;  // the journal stays: an undo reads that
    }
    platform::deleteFile(journal);
    // What was kept for steps that never came to be (a create keeps nothing).
    std::vector<const Started*> unused;
    for (const Started* s : started)
        if (s && s->keptAnew) unused.push_back(s);
    if (!unused.empty()) {
        std::set<std::string_view> used;
        for (const Started* s : made)
            if (s->keptSize != 0) used.insert(s->kept());
        for (const Started* s : unused)
            if (!used.contains(s->kept())) platform::deleteFile(history_.keptPath(std::string(s->kept())));
    }
    history_.mergeOldest();
}


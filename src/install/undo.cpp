// Undoing the newest install into a target: each file back as it was, or gone.

#include "install/undo.h"

#include "install/copy_pipeline.h"
#include "install/plan.h"
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

bool isFile(WayBackStep::Kind kind) { return kind != WayBackStep::Kind::Directory; }

// A record file's directory and name: it lies outside the target.
void splitRecord(const std::string& path, std::string& dir, std::string& name)
{
    const std::size_t at = path.find_last_of("/\\");
    dir = at == std::string::npos ? std::string(".") : path.substr(0, at == 0 ? 1 : at);
    name = at == std::string::npos ? path : path.substr(at + 1);
}

// `now` is one of `facts`: a missing entry, or the same file or one that looks like it.
bool isOneOf(const platform::FileFacts& now, const std::vector<platform::FileFacts>& facts)
{
    using platform::EntryKind;
    return std::any_of(facts.begin(), facts.end(), [&](const platform::FileFacts& f) {
        return f.kind == EntryKind::Missing ? now.kind == EntryKind::Missing
                                            : platform::sameFile(now, f) || platform::looksLike(now, f);
    });
}

// A directory the install made is removed only where the undo empties it:
// one that holds anything else (a file of the user's) is left, and said so.
// Directories come after the files, the inner ones before the outer.
void leaveDirectoriesNotEmptied(const std::string& targetDir, std::vector<UndoStep>& steps)
{
    // The names that go from each directory, by the directory's path as the steps spell it.
    std::unordered_map<std::string, std::set<std::string>> goes;
    const std::set<std::string> none;
    for (UndoStep& u : steps) {
        if (u.action != UndoAction::Remove || u.step.kind == WayBackStep::Kind::Record) continue;
        if (u.step.kind == WayBackStep::Kind::Directory) {
            const auto names = goes.find(u.step.path);
            const std::set<std::string>& emptied = names == goes.end() ? none : names->second;
            platform::DirectorySearch search;
            platform::FindEntry entry;
            for (bool found = search.findFirst(deletePath(targetDir, u.step.path) + "\\*.*", entry); found;
                 found = search.findNext(entry)) {
                if (entry.name == "." || entry.name == ".." || emptied.contains(entry.name)) continue;
                u.action = UndoAction::Leave;
                break;
            }
            if (u.action == UndoAction::Leave) continue;
        }
        const std::size_t at = u.step.path.find_last_of("/\\");
        if (at != std::string::npos && at + 1 < u.step.path.size())
            goes[u.step.path.substr(0, at)].insert(u.step.path.substr(at + 1));
    }
}

bool givesBack(const UndoStep& u) { return u.action == UndoAction::PutBack || u.action == UndoAction::Recreate; }

// The kept files an undo gives back into the target, prepared ahead of their
// commits as an install's copies are.
class GivenBack : public PipelineSteps {
public:
    GivenBack(platform::CopySession& session, const std::vector<const UndoStep*>& steps)
        : session_(session), steps_(steps)
    {
    }
    platform::PreparedCopy prepare(std::size_t i, bool) override
    {
        const UndoStep& u = *steps_[i];
        return session_.prepareRestore(u.step.kept, u.step.path, u.step.before, u.move);
    }

private:
    platform::CopySession& session_;
    const std::vector<const UndoStep*>& steps_;
};

// One kept file given back on its own, flushed and in place.
bool giveBackAlone(platform::CopySession& session, const std::string& kept, const std::string& entry,
                   const platform::FileFacts& as, bool move)
{
    platform::PreparedCopy copy = session.prepareRestore(kept, entry, as, move);
    platform::PreparedCopy* const one[] = {&copy};
    session.flush(one, 1);
    return session.commit(copy);
}

}  // namespace

void judgeUndoStep(UndoStep& u, const platform::FileFacts& now, bool keptThere,
                   const std::vector<platform::FileFacts>& between)
{
    const WayBackStep& s = u.step;
    using platform::EntryKind;
    if (s.kind == WayBackStep::Kind::Directory) {
        u.action = now.kind == EntryKind::Directory ? UndoAction::Remove : UndoAction::Same;
        return;
    }
    // A file an undo above gave back by copy is another inode of the same size, time and bits.
    const bool isAfter = isOneOf(now, {s.after}) || isOneOf(now, between);
    const bool isBefore = s.before.kind == EntryKind::Missing ? now.kind == EntryKind::Missing
                                                              : platform::looksLike(now, s.before);
    // Where the install's file looks like the one it replaced, only the
    // bytes kept could tell them apart: without them the undo cannot say "same".
    const bool untold = !keptThere && s.before.kind == EntryKind::File && platform::looksLike(s.after, s.before);
    if (isBefore && !untold) {
        u.action = UndoAction::Same;
        return;
    }
    u.changed = !isAfter;
    if (s.before.kind == EntryKind::Missing) u.action = UndoAction::Remove;
    else if (!keptThere) u.action = UndoAction::NotKept;
    else u.action = now.kind == EntryKind::Missing ? UndoAction::Recreate : UndoAction::PutBack;
}

namespace {

// What one step finds: the path now, and whether its kept file is in the store.
struct Looks {
    platform::FileFacts now;
    bool keptThere = false;
    bool looked = false;       // false: the path could not be looked at,
    std::uint32_t failed = 0;  // with this code
};

// Each step's looks, made on several threads: two system calls a step, and
// one thread making them took a sixth of an undo of 10,000 files on XFS.
std::vector<Looks> lookAtEach(const TargetHistory& history, platform::CopySession& target,
                              const std::vector<WayBackStep>& steps)
{
    std::vector<Looks> looks(steps.size());
    const auto look = [&](std::size_t i) {
        const WayBackStep& step = steps[i];
        Looks& l = looks[i];
        l.looked = step.kind == WayBackStep::Kind::Record ? platform::factsAt(step.path, l.now)
                                                          : target.destinationFacts(step.path, l.now);
        if (!l.looked) {
            l.failed = platform::lastError();
            return;
        }
        platform::FileFacts kept;
        l.keptThere = !step.kept.empty() && platform::factsAt(history.keptPath(step.kept), kept) &&
                      kept.kind != platform::EntryKind::Missing;
    };
    // Fewer steps than this a thread are looked at here: starting one costs more.
    constexpr std::size_t kStepsPerThread = 512;
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t threads =
        std::min({platform::processorsAvailable(), kMaxThreads, steps.size() / kStepsPerThread});
    if (threads < 2) {
        for (std::size_t i = 0; i < steps.size(); ++i) look(i);
        return looks;
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        constexpr std::size_t kBatch = 64;
        for (std::size_t from; (from = next.fetch_add(kBatch)) < steps.size();)
            for (std::size_t i = from; i < std::min(from + kBatch, steps.size()); ++i) look(i);
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
    }
    return looks;
}

}  // namespace

bool planUndo(TargetHistory& history, const std::string& targetDir, UndoPlan& plan)
{
    plan = UndoPlan{};
    for (std::vector<std::uint64_t> numbers = history.levels(); !numbers.empty(); numbers.pop_back()) {
        const bool readable = history.read(numbers.back(), plan.level);
        if (readable && !plan.level.steps.empty()) break;
        // A run killed before its first step left a journal of nothing (or of
        // a header cut short): no install to undo. A level that cannot be read
        // or is not one (an I/O error, another version's) keeps all it names.
        if (!readable && !history.cutShortAtItsStart(numbers.back())) {
            if (platform::lastError() == 0) platform::setLastError(platform::badContentCode());
            return false;
        }
        history.drop(numbers.back());
        plan.level = Level{};
    }
    if (plan.level.number == 0) return true;  // nothing kept
    const std::unordered_map<std::string, int> named = history.keptNames();
    // An install that never ended may have stopped anywhere between a path's steps.
    using PathKey = std::pair<bool, std::string>;  // a record's, or an entry's
    const auto keyOf = [](const WayBackStep& s) { return PathKey{s.kind == WayBackStep::Kind::Record, s.path}; };
    std::map<PathKey, std::vector<platform::FileFacts>> between;
    if (plan.level.interrupted) {
        std::map<PathKey, const WayBackStep*> last;
        for (const WayBackStep& step : plan.level.steps) {
            const WayBackStep*& previous = last[keyOf(step)];
            if (previous) between[keyOf(step)].push_back(previous->after);
            previous = &step;
        }
    }
    std::vector<WayBackStep> steps = nettedSteps(plan.level.steps);
    // Files before the directories they are in; each in the reverse of the install's order.
    std::stable_partition(steps.begin(), steps.end(), [](const WayBackStep& s) { return isFile(s.kind); });
    const auto firstDirectory =
        std::find_if(steps.begin(), steps.end(), [](const WayBackStep& s) { return !isFile(s.kind); });
    std::reverse(steps.begin(), firstDirectory);
    std::reverse(firstDirectory, steps.end());
    std::stable_partition(steps.begin(), steps.end(),
                          [](const WayBackStep& s) { return s.kind != WayBackStep::Kind::Record; });

    std::string dir = targetDir;
    prepareDirectory(dir);
    platform::CopySession target(history.keptDirectory(), targetDir);
    // A file reached by two paths (a link the install wrote through, and its
    // own name) is judged as the undo of the steps after it will leave it.
    std::map<std::pair<std::uint64_t, std::uint64_t>, platform::FileFacts> undoneTo;
    const std::vector<Looks> looks = lookAtEach(history, target, steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        UndoStep u;
        u.step = std::move(steps[i]);
        u.path = u.step.kind == WayBackStep::Kind::Record ? u.step.path : deletePath(dir, u.step.path);
        platform::FileFacts now = looks[i].now;
        if (!looks[i].looked) {
            platform::setLastError(looks[i].failed);
            return false;
        }
        const std::pair<std::uint64_t, std::uint64_t> identity{now.device, now.inode};
        if (now.kind == platform::EntryKind::File) {
            if (const auto known = undoneTo.find(identity); known != undoneTo.end()) now = known->second;
        }
        const bool keptThere = looks[i].keptThere;
        const auto passed = between.find(keyOf(u.step));
        judgeUndoStep(u, now, keptThere, passed == between.end() ? std::vector<platform::FileFacts>{} : passed->second);
        // The install's file may look like the one before it (the same size,
        // time and bits, other bytes), even be that file written in place: the
        // bytes decide.
        if (u.action == UndoAction::Same && keptThere && u.step.kind != WayBackStep::Kind::Record &&
            now.kind == platform::EntryKind::File && platform::looksLike(u.step.after, u.step.before) &&
            !target.holdsSource(u.step.kept, u.step.path))
            u.action = UndoAction::PutBack;
        if (now.kind == platform::EntryKind::File && u.action != UndoAction::Same) undoneTo[identity] = u.step.before;
        const auto count = named.find(u.step.kept);
        u.move = count != named.end() && count->second == 1;
        plan.changed = plan.changed || u.changed;
        plan.steps.push_back(std::move(u));
    }
    leaveDirectoriesNotEmptied(dir, plan.steps);
    return true;
}

bool carryOutUndo(TargetHistory& history, const std::string& targetDir, UndoPlan& plan, UndoObserver& observer)
{
    platform::CopySession target(history.keptDirectory(), targetDir);
    // The files the undo replaces are the install's: nobody waits for their blocks to be freed.
    target.holdReplaced();
    // A killed install may have left a file's temporary beside it.
    if (plan.level.interrupted)
        for (const UndoStep& u : plan.steps)
            if (isFile(u.step.kind) && u.step.kind != WayBackStep::Kind::Record) target.removeLeftover(u.step.path);
    std::vector<const UndoStep*> givenBack;
    for (const UndoStep& u : plan.steps)
        if (givesBack(u) && u.step.kind != WayBackStep::Kind::Record) givenBack.push_back(&u);
    GivenBack steps(target, givenBack);
    const std::vector<std::size_t> noneWritten;
    std::optional<CopyPipeline> pipeline;
    pipeline.emplace(target, steps, noneWritten, givenBack.size());
    const auto stop = [&] {
        const std::uint32_t code = platform::lastError();
        pipeline.reset();
        platform::setLastError(code);
        return false;
    };
    std::map<std::string, std::unique_ptr<platform::CopySession>> records;
    std::size_t next = 0;
    const auto carryOut = [&](const UndoStep& u, bool& left) {
        if (u.step.kind == WayBackStep::Kind::Record) {
            std::string dir, name;
            splitRecord(u.step.path, dir, name);
            auto& held = records[dir];
            if (!held) held = std::make_unique<platform::CopySession>(history.keptDirectory(), dir);
            return u.action == UndoAction::Remove ? held->removeFile(name)
                                                  : giveBackAlone(*held, u.step.kept, name, u.step.before, u.move);
        }
        if (u.step.kind == WayBackStep::Kind::Directory) return target.removeDirectory(u.step.path, left);
        if (u.action == UndoAction::Remove) return target.removeFile(u.step.path);
        const std::size_t i = next++;
        platform::PreparedCopy copy = pipeline->take(i);
        const bool ok = pipeline->commit(i, copy);
        pipeline->committed(i, std::move(copy));
        return ok;
    };
    for (UndoStep& u : plan.steps) {
        if (u.action == UndoAction::Same || u.action == UndoAction::NotKept) {
            observer.leftAsItIs(u);
            continue;
        }
        bool left = false;
        if (u.action != UndoAction::Leave && !carryOut(u, left)) {
            const std::uint32_t code = platform::lastError();
            observer.failedAt(u, code);
            platform::setLastError(code);
            return stop();
        }
        if (left) u.action = UndoAction::Leave;
        observer.undone(u);
    }
    pipeline.reset();
    // Every file back on the disk before what kept it goes.
    if (!target.flushDirectories()) return false;
    for (auto& [dir, session] : records)
        if (!session->flushDirectories()) return false;
    target.letGoOfReplaced();
    return history.drop(plan.level.number);
}

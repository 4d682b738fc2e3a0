// Carrying out an install's plan through the copy engine, one pass at a
// time: each file reported before it is handled, the first stop reported
// with its code.

#include "install/carry_out.h"

#include "install/copy_pipeline.h"
#include "install/way_back.h"
#include "platform/fs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace {

// The entries of a pass as the engine is given them, each with where its
// directory part ends, side by side in one text. The full paths a status line
// shows are made as it is shown: a profile of a million files holds a million
// of these for its whole pass.
class PassEntries {
public:
    explicit PassEntries(const std::vector<std::string>& files)
    {
        // An entry's clean form is never longer than the entry.
        std::size_t size = 0;
        for (const std::string& file : files) size += file.size();
        text_.reserve(size);
        entries_.reserve(files.size());
        for (const std::string& file : files) {
            bool climbs = false;
            const std::string entry = cleanEntry(file, climbs);
            const std::size_t at = entry.find_last_of('\\');
            Entry e;
            e.start = text_.size();
            e.directoryEnd = at == std::string::npos ? 0 : static_cast<std::uint32_t>(at);
            e.climbsAbove = climbs;
            text_ += entry;
            entries_.push_back(e);
        }
    }

    std::size_t size() const { return entries_.size(); }
    // Each ends where the next one starts.
    std::string_view entry(std::size_t i) const
    {
        const std::size_t end = i + 1 < entries_.size() ? entries_[i + 1].start : text_.size();
        return std::string_view(text_).substr(entries_[i].start, end - entries_[i].start);
    }
    bool climbsAbove(std::size_t i) const { return entries_[i].climbsAbove; }
    std::string_view directory(std::size_t i) const { return entry(i).substr(0, entries_[i].directoryEnd); }
    std::string_view name(std::size_t i) const
    {
        const std::uint32_t end = entries_[i].directoryEnd;
        return entry(i).substr(end == 0 ? 0 : std::size_t{end} + 1);
    }

private:
    struct Entry {
        std::uint64_t start = 0;
        std::uint32_t directoryEnd = 0;
        bool climbsAbove = false;
    };
    std::string text_;
    std::vector<Entry> entries_;
};

// The copies of one pass of an install, each prepared as its plan says and
// its way back kept as it is prepared.
class PassCopies : public PipelineSteps {
public:
    // `compared[i]`: whether entry i may be left alone where it already holds
    // the copy. `order[k]`: the entry of the pipeline's step k (empty: k itself).
    PassCopies(platform::CopySession& session, const PassEntries& entries, std::vector<char> compared,
               const std::vector<std::size_t>& order, bool failIfExists, InstallKeeping* keep)
        : session_(session), entries_(entries), compared_(std::move(compared)), order_(order),
          failIfExists_(failIfExists), keep_(keep), steps_(keep ? entries.size() : 0)
    {
    }

    platform::PreparedCopy prepare(std::size_t k, bool again) override
    {
        const std::size_t i = order_.empty() ? k : order_[k];
        const std::string entry(entries_.entry(i));
        platform::PreparedCopy copy = session_.prepare(entry, entry, failIfExists_, !again && compared_[i] != 0);
        if (keep_) steps_[k] = keep_->keepCopy(session_, copy, entry);
        return copy;
    }
    void beforeFlush() override
    {
        if (keep_) keep_->beforeFlush();
    }
    void committed(std::size_t i) override
    {
        if (keep_ && steps_[i] != 0) keep_->done(steps_[i]);
    }

private:
    platform::CopySession& session_;
    const PassEntries& entries_;
    const std::vector<char> compared_;
    const std::vector<std::size_t>& order_;
    const bool failIfExists_;
    InstallKeeping* const keep_;
    std::vector<std::uint64_t> steps_;  // each entry's step in the way back, 0 for none
};

// The entry `i` is the first into a directory just created: the engine is
// told of the copies to come into it (a window's worth), here, before any is
// committed (told on a worker, its looks and the commits took the
// directory's lock in turn: 0.37 s where 0.28 without them, 0.22 told here).
// Not on one processor, which pays for each look itself and waits for
// nothing else meanwhile: 0.65 s against 0.60.
void expectCommitsAfter(platform::CopySession& session, const CopyPipeline& pipeline,
                        const PassEntries& entries, std::size_t i, std::size_t count)
{
    if (!pipeline.preparesApart()) return;
    std::vector<std::string> into;
    for (std::size_t j = i; j < count && j - i < pipeline.window() && entries.directory(j) == entries.directory(i); ++j)
        into.emplace_back(entries.entry(j));
    session.expectCommits(into);
}

// For each entry, the one before it in the pass whose destination is its
// source (plus one; 0 for none; nothing at all where no entry has one), told by the directory's identity and the
// name, as the paths may name one directory two ways. A profile that lies in
// its own target reads what the pass wrote there, as its list says.
std::vector<std::size_t> sourcesWrittenBefore(const std::string& srcDir, const std::string& dstDir,
                                             const PassEntries& entries, std::size_t count)
{
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode; {0, 0} where there is none
    std::map<std::string, Identity, std::less<>> known;
    // Lists go through their directories in order: most entries share the last one.
    const std::string* lastBase = nullptr;
    std::string_view lastDir;
    Identity last{};
    const auto identityOf = [&](const std::string& base, std::size_t i) {
        const std::string_view directory = entries.directory(i);
        if (lastBase == &base && directory == lastDir) return last;
        std::string path = base + std::string(directory);
        if (!path.empty() && path.back() == '\\') path.pop_back();
        if (path.empty()) path = ".";
        auto [found, fresh] = known.try_emplace(std::move(path));
        platform::FileFacts facts;
        if (fresh && platform::factsAt(found->first + "\\.", facts) && facts.kind == platform::EntryKind::Directory)
            found->second = {facts.device, facts.inode};
        lastBase = &base;
        lastDir = directory;
        return last = found->second;
    };
    // Apart, as almost always: nothing to wait for, and nothing kept per entry.
    std::set<Identity> written;
    for (std::size_t i = 0; i < count; ++i)
        if (const Identity d = identityOf(dstDir, i); d != Identity{}) written.insert(d);
    bool overlap = false;
    for (std::size_t i = 0; i < count && !overlap; ++i) overlap = written.contains(identityOf(srcDir, i));
    if (!overlap) return {};
    std::vector<std::size_t> after(count, 0);
    std::map<std::pair<Identity, std::string_view>, std::size_t> writer;
    for (std::size_t i = 0; i < count; ++i) {
        if (const Identity source = identityOf(srcDir, i); source != Identity{})
            if (const auto found = writer.find({source, entries.name(i)}); found != writer.end())
                after[i] = found->second + 1;
        if (const Identity destination = identityOf(dstDir, i); destination != Identity{})
            writer[{destination, entries.name(i)}] = i;
    }
    return after;
}

// The pipeline's steps where a pass leaves some entries out (the repeats):
// each step's entry, and `after` told in steps. Without repeats, the steps
// are the entries themselves and nothing is held.
struct PipelineOrder {
    // `repeatOf[i]`: the entry that put entry i's file in place, plus one; 0
    // for none. Empty: no entry is a repeat.
    PipelineOrder(const std::vector<std::size_t>& repeatOf, std::vector<std::size_t>& entryAfter)
    {
        if (repeatOf.empty()) {
            after = std::move(entryAfter);
            return;
        }
        steps_.resize(repeatOf.size());
        for (std::size_t i = 0; i < repeatOf.size(); ++i) {
            if (repeatOf[i] != 0) {
                steps_[i] = steps_[repeatOf[i] - 1];
            } else {
                steps_[i] = entries.size();
                entries.push_back(i);
            }
        }
        // A repeat writes nothing: what reads its file waits for the copy that wrote it.
        if (entryAfter.empty()) return;
        after.assign(entries.size(), 0);
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (const std::size_t writer = entryAfter[entries[k]]; writer != 0) after[k] = steps_[writer - 1] + 1;
    }

    std::size_t steps(std::size_t count) const { return entries.empty() ? count : entries.size(); }
    std::size_t stepOf(std::size_t i) const { return steps_.empty() ? i : steps_[i]; }

    std::vector<std::size_t> entries;  // each step's entry; empty: each step is its entry
    std::vector<std::size_t> after;    // as CopyPipeline takes it

private:
    std::vector<std::size_t> steps_;  // each entry's step; a repeat's is its first copy's
};

PlannedStep deleteStep(std::size_t entry, const std::string& path, Action action, Cause cause)
{
    PlannedStep step;
    step.pass = Pass::Delete;
    step.entry = entry;
    step.action = action;
    step.cause = cause;
    step.path = path;
    return step;
}

// What a skip in the add pass was, from the code its copy failed with.
Cause skipCause(std::uint32_t code)
{
    switch (platform::copyFailureOf(code)) {
    case platform::CopyFailure::DestinationExists: return Cause::DestinationExists;
    case platform::CopyFailure::NotFound: return Cause::SourceMissing;
    default: return Cause::SourceRefused;
    }
}

// A copy of the pass as the log tells it: its paths made for the log alone.
class CopySteps {
public:
    CopySteps(StepListener* listener, Pass pass, const std::string& srcDir, const std::string& dstDir,
              const std::vector<std::string>& files)
        : listener_(listener), pass_(pass), srcDir_(srcDir), dstDir_(dstDir), files_(files)
    {
    }

    void made(std::size_t i)
    {
        if (!listener_) return;
        PlannedStep step = stepOf(i, Action::Mkdir);
        step.path = step.copy.directory;
        listener_->carried(step);
    }
    void copied(std::size_t i, const platform::PreparedCopy& copy)
    {
        if (!listener_) return;
        const Action action = copy.leftAlone()          ? Action::Same
                              : pass_ == Pass::Add      ? Action::Add
                              : copy.replacedSomething() ? Action::Replace
                                                         : Action::Create;
        listener_->carried(stepOf(i, action));
    }
    void leftAlone(std::size_t i)
    {
        if (listener_) listener_->carried(stepOf(i, Action::Same));
    }
    void skipped(std::size_t i, std::uint32_t code)
    {
        if (!listener_) return;
        PlannedStep step = stepOf(i, Action::Skip);
        step.cause = skipCause(code);
        listener_->carried(step);
    }
    void failed(std::size_t i, std::uint32_t code, Cause cause = Cause::None)
    {
        if (!listener_) return;
        PlannedStep step = stepOf(i, Action::Fail);
        step.cause = cause;
        step.code = code;
        if (cause == Cause::ParentMissing) step.path = step.copy.directory;
        listener_->carried(step);
    }

private:
    PlannedStep stepOf(std::size_t i, Action action) const
    {
        PlannedStep step;
        step.pass = pass_;
        step.entry = i;
        step.action = action;
        step.copy = copyPaths(srcDir_, dstDir_, files_[i]);
        return step;
    }

    StepListener* const listener_;
    const Pass pass_;
    const std::string& srcDir_;
    const std::string& dstDir_;
    const std::vector<std::string>& files_;
};

}  // namespace

bool runDeletePass(std::string dstDir, const std::vector<std::string>& files, InstallObserver& observer,
                   InstallKeeping* keep, StepListener* listener)
{
    prepareDirectory(dstDir);
    platform::CopySession session({}, dstDir);
    if (keep) keep->use(session);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = deletePath(dstDir, files[i]);
        observer.status(path);
        const auto tell = [&](Action action, Cause cause = Cause::None) {
            if (listener) listener->carried(deleteStep(i, path, action, cause));
        };
        bool climbs = false;
        const std::string entry = cleanEntry(files[i], climbs);
        // A failure, and an entry that leaves the target, are passed over.
        if (refusedEntryCode(entry, climbs) != 0) {
            tell(Action::Keep, Cause::Outside);
            continue;
        }
        platform::PreparedDelete del = session.prepareDelete(entry);
        if (!del.ok()) {
            const bool missing = platform::copyFailureOf(del.error()) == platform::CopyFailure::NotFound;
            tell(Action::Keep, missing ? Cause::None : Cause::DeleteRefused);
            continue;
        }
        std::uint64_t step = 0;
        if (keep && !keep->keepDelete(session, del, entry, step)) {
            tell(Action::Keep, Cause::DeleteRefused);
            continue;
        }
        if (!session.commitDelete(del)) {
            tell(Action::Keep, Cause::DeleteRefused);
            continue;
        }
        if (keep) keep->done(step);
        tell(Action::Delete);
    }
    return true;
}

bool runCopyPass(std::string srcDir, std::string dstDir, const std::vector<std::string>& files, bool failIfExists,
                 InstallObserver& observer, InstallKeeping* keep, StepListener* listener)
{
    prepareDirectory(srcDir);
    prepareDirectory(dstDir);
    const PassEntries entries(files);
    // A refused entry stops either pass: nothing after it is prepared.
    std::size_t count = 0;
    std::uint32_t refused = 0;
    for (; count < entries.size(); ++count)
        if ((refused = refusedEntryCode(std::string(entries.entry(count)), entries.climbsAbove(count))) != 0) break;

    // A file the replace pass names again is left as the first copy made it,
    // as the plan says, and never prepared. The add pass copies it again the
    // second time, which then finds it there: whether the first copy is in
    // place by then is up to the pool. Each entry: the one that copied it first, plus one.
    std::vector<std::size_t> repeatOf =
        CopiedInPass::firstCopiers(count, [&](std::size_t i) { return entries.entry(i); });
    std::vector<char> compared(count);
    for (std::size_t i = 0; i < count; ++i) compared[i] = repeatOf[i] == 0;
    // Held through the pass only where there is a repeat: most profiles have none.
    if (failIfExists || std::all_of(repeatOf.begin(), repeatOf.end(), [](std::size_t first) { return first == 0; }))
        std::vector<std::size_t>().swap(repeatOf);
    const auto isRepeat = [&](std::size_t i) { return !repeatOf.empty() && repeatOf[i] != 0; };
    // The same paths a preview shows: both come from the plan's composition.
    const auto statusOf = [&](std::size_t i) { return copyStatusText(srcDir, dstDir, files[i]); };

    std::vector<std::size_t> after = sourcesWrittenBefore(srcDir, dstDir, entries, count);
    const PipelineOrder order(repeatOf, after);
    platform::CopySession session(srcDir, dstDir);
    if (keep) keep->use(session);
    PassCopies copies(session, entries, std::move(compared), order.entries, failIfExists, keep);
    std::optional<CopyPipeline> pipeline;
    pipeline.emplace(session, copies, order.after, order.steps(count));
    // The copies still in flight give back their room before the box waits for a person.
    const auto stop = [&](std::uint32_t code) {
        pipeline.reset();
        observer.failed(code);
        return false;
    };
    CopySteps told(listener, failIfExists ? Pass::Add : Pass::Replace, srcDir, dstDir, files);
    const auto directoryFailed = [&](std::size_t i) {
        const std::uint32_t code = platform::lastError();
        told.failed(i, code, Cause::ParentMissing);
        return stop(code);
    };
    std::optional<std::string_view> knownDirectory;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view directoryOf = entries.directory(i);
        observer.status(statusOf(i));

        // Only the file's own directory is ever created, none above it; a
        // list names many files of one directory in a row.
        if (!directoryOf.empty() && knownDirectory != directoryOf) {
            const std::string directory(directoryOf);
            std::uint64_t step = 0;
            bool missing = false;
            if (keep && !session.directoryMissing(directory, missing)) return directoryFailed(i);
            if (missing) step = keep->keepDirectory(directory);
            bool made = false;
            if (!session.createDirectory(directory, made)) return directoryFailed(i);
            if (made && step != 0) keep->done(step);
            if (made) told.made(i);
            knownDirectory = directoryOf;
            expectCommitsAfter(session, *pipeline, entries, i, count);
        }
        if (isRepeat(i)) {
            told.leftAlone(i);
            continue;
        }
        const std::size_t k = order.stepOf(i);
        platform::PreparedCopy copy = pipeline->take(k);
        const bool committed = pipeline->commit(k, copy);
        const std::uint32_t code = committed ? 0 : platform::lastError();
        if (committed) told.copied(i, copy);
        pipeline->committed(k, std::move(copy));
        if (committed) continue;
        if (!(failIfExists && silentInAddPass(platform::copyFailureOf(code)))) {
            told.failed(i, code);
            return stop(code);
        }
        told.skipped(i, code);
    }
    if (count < entries.size()) {
        observer.status(statusOf(count));
        told.failed(count, refused, Cause::Outside);
        return stop(refused);
    }
    pipeline.reset();
    // The record that follows names these files: their entries reach the disk first.
    if (!session.flushDirectories()) return stop(platform::lastError());
    return true;
}

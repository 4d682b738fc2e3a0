// Carrying out an install's plan through the copy engine, one pass at a
// time: each file reported before it is handled, the first stop reported
// with its code.

#include "install/carry_out.h"

#include "install/copy_pipeline.h"
#include "install/way_back.h"
#include "platform/fs.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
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
    // `compared[i]`: whether entry i may be left alone where it already holds the copy.
    PassCopies(platform::CopySession& session, const PassEntries& entries, std::vector<char> compared,
               bool failIfExists, InstallKeeping* keep)
        : session_(session), entries_(entries), compared_(std::move(compared)), failIfExists_(failIfExists),
          keep_(keep), steps_(keep ? entries.size() : 0)
    {
    }

    platform::PreparedCopy prepare(std::size_t i, bool again) override
    {
        const std::string entry(entries_.entry(i));
        platform::PreparedCopy copy = session_.prepare(entry, entry, failIfExists_, !again && compared_[i] != 0);
        if (keep_) steps_[i] = keep_->keepCopy(session_, copy, entry);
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

    // A file the pass names twice is copied again the second time, as the
    // plan says: whether the first copy is in place by then is up to the pool.
    std::vector<char> compared(count, 1);
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(count);
        for (std::size_t i = 0; i < count; ++i) compared[i] = seen.insert(entries.entry(i)).second;
    }
    // The same paths a preview shows: both come from the plan's composition.
    const auto statusOf = [&](std::size_t i) { return copyStatusText(srcDir, dstDir, files[i]); };

    platform::CopySession session(srcDir, dstDir);
    if (keep) keep->use(session);
    PassCopies copies(session, entries, std::move(compared), failIfExists, keep);
    std::optional<CopyPipeline> pipeline;
    const std::vector<std::size_t> after = sourcesWrittenBefore(srcDir, dstDir, entries, count);
    pipeline.emplace(session, copies, after, count);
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
        platform::PreparedCopy copy = pipeline->take(i);
        const bool committed = pipeline->commit(i, copy);
        const std::uint32_t code = committed ? 0 : platform::lastError();
        if (committed) told.copied(i, copy);
        pipeline->committed(i, std::move(copy));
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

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

// The copies of one pass of an install, each prepared as its plan says and
// its way back kept as it is prepared.
class PassCopies : public PipelineSteps {
public:
    // `compared[i]`: whether entry i may be left alone where it already holds the copy.
    PassCopies(platform::CopySession& session, const std::vector<CopyPaths>& entries, std::vector<char> compared,
               bool failIfExists, InstallKeeping* keep)
        : session_(session), entries_(entries), compared_(std::move(compared)), failIfExists_(failIfExists),
          keep_(keep), steps_(keep ? entries.size() : 0)
    {
    }

    platform::PreparedCopy prepare(std::size_t i, bool again) override
    {
        const std::string& entry = entries_[i].entry;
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
    const std::vector<CopyPaths>& entries_;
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
                        const std::vector<CopyPaths>& entries, std::size_t i, std::size_t count)
{
    if (!pipeline.preparesApart()) return;
    std::vector<std::string> into;
    for (std::size_t j = i; j < count && j - i < pipeline.window() && entries[j].entryDirectory == entries[i].entryDirectory;
         ++j)
        into.push_back(entries[j].entry);
    session.expectCommits(into);
}

// For each entry, the one before it in the pass whose destination is its
// source (plus one; 0 for none; nothing at all where no entry has one), told by the directory's identity and the
// name, as the paths may name one directory two ways. A profile that lies in
// its own target reads what the pass wrote there, as its list says.
std::vector<std::size_t> sourcesWrittenBefore(const std::vector<CopyPaths>& entries, std::size_t count)
{
    using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode; {0, 0} where there is none
    std::map<std::string, Identity, std::less<>> known;
    // Lists go through their directories in order: most entries share the last one.
    std::string_view lastDir;
    Identity last{};
    const auto split = [&](const std::string& path, std::string_view& name) {
        const std::size_t at = path.find_last_of('\\');
        const std::string_view dir = at == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, at);
        name = at == std::string::npos ? std::string_view(path) : std::string_view(path).substr(at + 1);
        if (dir == lastDir) return last;
        auto [found, fresh] = known.try_emplace(std::string(dir));
        platform::FileFacts facts;
        if (fresh && platform::factsAt(found->first + "\\.", facts) && facts.kind == platform::EntryKind::Directory)
            found->second = {facts.device, facts.inode};
        lastDir = found->first;
        return last = found->second;
    };
    // Apart, as almost always: nothing to wait for, and nothing kept per entry.
    std::set<Identity> written;
    std::string_view name;
    for (std::size_t i = 0; i < count; ++i)
        if (const Identity d = split(entries[i].destination, name); d != Identity{}) written.insert(d);
    bool overlap = false;
    for (std::size_t i = 0; i < count && !overlap; ++i) overlap = written.contains(split(entries[i].source, name));
    if (!overlap) return {};
    std::vector<std::size_t> after(count, 0);
    std::map<std::pair<Identity, std::string_view>, std::size_t> writer;
    for (std::size_t i = 0; i < count; ++i) {
        if (const Identity source = split(entries[i].source, name); source != Identity{})
            if (const auto found = writer.find({source, name}); found != writer.end()) after[i] = found->second + 1;
        if (const Identity destination = split(entries[i].destination, name); destination != Identity{})
            writer[{destination, name}] = i;
    }
    return after;
}

}  // namespace

bool runDeletePass(std::string dstDir, const std::vector<std::string>& files, InstallObserver& observer,
                   InstallKeeping* keep)
{
    prepareDirectory(dstDir);
    platform::CopySession session({}, dstDir);
    if (keep) keep->use(session);
    for (const std::string& file : files) {
        observer.status(deletePath(dstDir, file));
        bool climbs = false;
        const std::string entry = cleanEntry(file, climbs);
        // A failure, and an entry that leaves the target, are passed over.
        if (refusedEntryCode(entry, climbs) != 0) continue;
        platform::PreparedDelete del = session.prepareDelete(entry);
        std::uint64_t step = 0;
        if (!del.ok() || (keep && !keep->keepDelete(session, del, entry, step))) continue;
        if (session.commitDelete(del) && keep) keep->done(step);
    }
    return true;
}

bool runCopyPass(std::string srcDir, std::string dstDir, const std::vector<std::string>& files, bool failIfExists,
                 InstallObserver& observer, InstallKeeping* keep)
{
    prepareDirectory(srcDir);
    prepareDirectory(dstDir);
    std::vector<CopyPaths> entries;
    entries.reserve(files.size());
    // The same paths a preview shows: both come from the plan's composition.
    for (const std::string& file : files) entries.push_back(copyPaths(srcDir, dstDir, file));
    // A refused entry stops either pass: nothing after it is prepared.
    std::size_t count = 0;
    std::uint32_t refused = 0;
    for (; count < entries.size(); ++count)
        if ((refused = refusedEntryCode(entries[count].entry, entries[count].climbsAbove)) != 0) break;

    // A file the pass names twice is copied again the second time, as the
    // plan says: whether the first copy is in place by then is up to the pool.
    std::vector<char> compared(count, 1);
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (std::size_t i = 0; i < count; ++i) compared[i] = seen.insert(entries[i].entry).second;

    platform::CopySession session(srcDir, dstDir);
    if (keep) keep->use(session);
    PassCopies copies(session, entries, std::move(compared), failIfExists, keep);
    std::optional<CopyPipeline> pipeline;
    const std::vector<std::size_t> after = sourcesWrittenBefore(entries, count);
    pipeline.emplace(session, copies, after, count);
    // The copies still in flight give back their room before the box waits for a person.
    const auto stop = [&](std::uint32_t code) {
        pipeline.reset();
        observer.failed(code);
        return false;
    };
    const std::string* knownDirectory = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const CopyPaths& e = entries[i];
        observer.status(copyStatusText(e));

        // Only the file's own directory is ever created, none above it; a
        // list names many files of one directory in a row.
        if (!e.entryDirectory.empty() && (!knownDirectory || *knownDirectory != e.entryDirectory)) {
            std::uint64_t step = 0;
            bool missing = false;
            if (keep && !session.directoryMissing(e.entryDirectory, missing)) return stop(platform::lastError());
            if (missing) step = keep->keepDirectory(e.entryDirectory);
            bool made = false;
            if (!session.createDirectory(e.entryDirectory, made)) return stop(platform::lastError());
            if (made && step != 0) keep->done(step);
            knownDirectory = &e.entryDirectory;
            expectCommitsAfter(session, *pipeline, entries, i, count);
        }
        platform::PreparedCopy copy = pipeline->take(i);
        const bool committed = pipeline->commit(i, copy);
        const std::uint32_t code = committed ? 0 : platform::lastError();
        pipeline->committed(i, std::move(copy));
        if (!committed && !(failIfExists && silentInAddPass(platform::copyFailureOf(code)))) return stop(code);
    }
    if (count < entries.size()) {
        observer.status(copyStatusText(entries[count]));
        return stop(refused);
    }
    pipeline.reset();
    // The record that follows names these files: their entries reach the disk first.
    if (!session.flushDirectories()) return stop(platform::lastError());
    return true;
}

#include "install/plan.h"

#include "util/paths.h"

#include <deque>

namespace {

constexpr char kSeparator = '\\';
constexpr char kStatusSeparator[] = " -> ";

using platform::EntryKind;
using platform::Look;

// The directory part of a path or an entry, without a copy.
std::string_view parentPart(std::string_view path)
{
    const auto separator = path.rfind(kSeparator);
    return separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
}

// Where a path has no directory part it names something in the current
// directory, which is there.
Look currentDirectory()
{
    Look look;
    look.kind = EntryKind::Directory;
    return look;
}

PlannedStep stepOf(Pass pass, std::size_t entry, Action action = Action::Keep)
{
    PlannedStep step;
    step.pass = pass;
    step.entry = entry;
    step.action = action;
    return step;
}

// In the order the engine decides in: an add over something there, the
// source, the destination's directory, the destination.
Cause copyCause(const Look& source, const Look& destination, const Look& directory, bool failIfExists)
{
    // Missing for a reason of its own (a refused link, say): told by its code alone.
    const auto unexplained = [](const Look& look) {
        return look.code != 0 && platform::copyFailureOf(look.code) != platform::CopyFailure::NotFound;
    };
    if (failIfExists && destination.kind != EntryKind::Missing) return Cause::DestinationExists;
    if (unexplained(source)) return Cause::None;
    if (source.kind == EntryKind::Missing) return Cause::SourceMissing;
    if (source.kind != EntryKind::File) return Cause::SourceNotRegular;
    if (unexplained(directory)) return Cause::None;
    if (directory.kind != EntryKind::Directory) return Cause::DirectoryNotDirectory;
    if (unexplained(destination)) return Cause::None;
    if (destination.readOnly) return Cause::DestinationReadOnly;
    if (destination.kind == EntryKind::Directory) return Cause::DestinationIsDirectory;
    return Cause::None;
}

class Planner {
public:
    Planner(const Profile& profile, const std::string& targetDir, const PlanOptions& options, PlanLooks& looks)
        : profile_(profile), options_(options), looks_(looks), srcDir_(profile.dir), dstDir_(targetDir)
    {
        prepareDirectory(srcDir_);
        prepareDirectory(dstDir_);
        if (!options_.withTarget) dstDir_.clear();
    }

    std::vector<PlannedStep> run()
    {
        steps_.reserve(profile_.deleteList.size() + profile_.replaceList.size() + profile_.addList.size());
        if (options_.withTarget) deletePass();
        if (copyPass(Pass::Replace, profile_.replaceList, false)) copyPass(Pass::Add, profile_.addList, true);
        return std::move(steps_);
    }

private:
    void deletePass()
    {
        for (std::size_t i = 0; i < profile_.deleteList.size(); ++i) {
            PlannedStep step = stepOf(Pass::Delete, i);
            step.path = deletePath(dstDir_, profile_.deleteList[i]);
            step.copy.entry = cleanEntry(profile_.deleteList[i], step.copy.climbsAbove);
            step.code = refusedEntryCode(step.copy.entry, step.copy.climbsAbove);
            const Look look = step.code ? Look{} : looks_.at(dstDir_, step.copy.entry, false);
            if (step.code != 0) {
                step.action = Action::Keep;
                step.cause = Cause::Outside;
            } else if (look.kind == EntryKind::Missing) {
                step.action = Action::Keep;
            } else if (platform::deleteRefused(look)) {
                step.action = Action::Keep;
                step.cause = Cause::DeleteRefused;
            } else {
                step.action = Action::Delete;
                looks_.change(dstDir_, step.copy.entry, EntryKind::Missing);
            }
            steps_.push_back(std::move(step));
        }
    }

    // False once a Fail ends the plan.
    bool copyPass(Pass pass, const std::vector<std::string>& files, bool failIfExists)
    {
        CopiedInPass copied;
        std::deque<std::string> names;  // what `copied` points into, where it stays
        for (std::size_t i = 0; i < files.size(); ++i) {
            PlannedStep step = stepOf(pass, i);
            step.copy = copyPaths(srcDir_, dstDir_, files[i]);
            step.code = refusedEntryCode(step.copy.entry, step.copy.climbsAbove);
            if (step.code != 0) {
                // Refused in either pass, and before any directory is made for it.
                step.action = Action::Fail;
                step.cause = Cause::Outside;
            } else if (!failIfExists && options_.withTarget && copied.before(step.copy.entry)) {
                step.action = Action::Same;
            } else if (prepareDestinationDirectory(step)) {
                decideCopy(step, failIfExists);
            }
            const bool failed = step.action == Action::Fail;
            if (!failed && !failIfExists) copied.copied(names.emplace_back(step.copy.entry), i);
            steps_.push_back(std::move(step));
            if (failed && !options_.goOnAfterFailure) return false;
        }
        return true;
    }

    void decideCopy(PlannedStep& step, bool failIfExists)
    {
        const std::string& entry = step.copy.entry;
        const Look source = looks_.at(srcDir_, entry, true);
        step.sourceKind = source.kind;
        Look destination;
        Look directory = currentDirectory();
        if (options_.withTarget) {
            destination = looks_.atDestination(dstDir_, entry);
            directory = looks_.at(dstDir_, step.copy.entryDirectory, true);
        }
        step.code = platform::foreseenCopyFailure(source, destination, directory, failIfExists);
        step.cause = copyCause(source, destination, directory, failIfExists);
        if (options_.withTarget && platform::mayBeUnchanged(source, destination, failIfExists) &&
            (options_.compareFiles || step.code != 0) && looks_.unchanged(srcDir_, dstDir_, entry)) {
            step.action = Action::Same;
            step.code = 0;
            step.cause = Cause::None;
            // Named again in the pass, it is copied then, as the install does.
            looks_.change(dstDir_, entry, EntryKind::File);
        } else if (step.code == 0) {
            step.action = failIfExists                                ? Action::Add
                          : destination.kind == EntryKind::Missing ? Action::Create
                                                                   : Action::Replace;
            if (options_.withTarget) looks_.change(dstDir_, entry, EntryKind::File);
        } else if (failIfExists && silentInAddPass(platform::copyFailureOf(step.code))) {
            step.action = Action::Skip;
            if (step.cause == Cause::None) step.cause = Cause::SourceRefused;
        } else {
            step.action = Action::Fail;
        }
    }

    // The one missing level in front of a file is created (never the target
    // itself); false when its creation would fail, with that Fail in `step`.
    bool prepareDestinationDirectory(PlannedStep& step)
    {
        const std::string& directory = step.copy.entryDirectory;
        if (!options_.withTarget || directory.empty()) return true;
        if (looks_.at(dstDir_, directory, false).kind != EntryKind::Missing) return true;
        const Look parentLook = looks_.at(dstDir_, std::string(parentPart(directory)), true);
        const std::uint32_t code = platform::foreseenDirectoryFailure(parentLook);
        if (code != 0) {
            step.action = Action::Fail;
            step.cause = parentLook.kind == EntryKind::Missing ? Cause::ParentMissing : Cause::ParentNotDirectory;
            step.code = code;
            step.path = step.copy.directory;
            return false;
        }
        PlannedStep mkdir = stepOf(step.pass, step.entry, Action::Mkdir);
        mkdir.path = step.copy.directory;
        mkdir.copy = step.copy;
        steps_.push_back(std::move(mkdir));
        looks_.change(dstDir_, directory, EntryKind::Directory);
        return true;
    }

    const Profile& profile_;
    const PlanOptions& options_;
    PlanLooks& looks_;
    std::string srcDir_;
    std::string dstDir_;
    std::vector<PlannedStep> steps_;
};

}  // namespace

void prepareDirectory(std::string& dir)
{
    if (!dir.empty() && dir.back() != kSeparator) dir += kSeparator;
}

namespace {

// `dir + entry` copies `dir` and then grows the copy: one allocation instead of two.
std::string joined(const std::string& dir, const std::string& entry)
{
    std::string path;
    path.reserve(dir.size() + entry.size());
    path += dir;
    path += entry;
    return path;
}

}  // namespace

std::string deletePath(const std::string& dstDir, const std::string& entry)
{
    std::string path = joined(dstDir, entry);
    normalizePath(path);
    return path;
}

namespace {

// A copy's source and destination as a preview and the status line show them.
void shownCopyPaths(const std::string& srcDir, const std::string& dstDir, const std::string& entry, std::string& source,
                    std::string& destination)
{
    source = joined(srcDir, entry);
    destination = joined(dstDir, entry);
    normalizePath(source);
    normalizePath(destination);
}

}  // namespace

CopyPaths copyPaths(const std::string& srcDir, const std::string& dstDir, const std::string& entry)
{
    CopyPaths paths;
    shownCopyPaths(srcDir, dstDir, entry, paths.source, paths.destination);
    std::string file;
    splitPath(paths.destination, paths.directory, file);
    paths.entry = cleanEntry(entry, paths.climbsAbove);
    paths.entryDirectory = std::string(parentPart(paths.entry));
    return paths;
}

std::string cleanEntry(const std::string& entry, bool& climbsAbove)
{
    climbsAbove = false;
    std::string clean;
    clean.reserve(entry.size());
    std::size_t start = 0;
    while (start <= entry.size()) {
        std::size_t end = entry.find_first_of("\\/", start);
        if (end == std::string::npos) end = entry.size();
        const std::string_view part = std::string_view(entry).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            if (!clean.empty()) clean += kSeparator;
            clean += part;
            continue;
        }
        const auto separator = clean.rfind(kSeparator);
        if (clean.empty()) climbsAbove = true;
        clean.resize(separator == std::string::npos ? 0 : separator);
    }
    return clean;
}

std::uint32_t refusedEntryCode(const std::string& cleanEntry, bool climbsAbove)
{
    return platform::foreseenEntryFailure(cleanEntry, climbsAbove);
}

std::string copyStatusText(const CopyPaths& paths) { return paths.source + kStatusSeparator + paths.destination; }

std::string copyStatusText(const std::string& srcDir, const std::string& dstDir, const std::string& entry)
{
    std::string source, destination;
    shownCopyPaths(srcDir, dstDir, entry, source, destination);
    return source + kStatusSeparator + destination;
}

bool silentInAddPass(platform::CopyFailure failure)
{
    return failure == platform::CopyFailure::DestinationExists || failure == platform::CopyFailure::NotFound ||
           failure == platform::CopyFailure::AccessDenied;
}

bool PlanLooks::changed(const std::string& base, std::string_view entry, Look& look)
{
    // Without changes (a check without a target) the search would only cost a hash.
    if (changes_.empty()) return false;
    key_.assign(base).append(entry);
    const auto found = changes_.find(key_);
    if (found == changes_.end()) return false;
    look = Look{};
    look.kind = found->second;
    return true;
}

// `fromChanges` tells whether this plan's own changes decided the answer: only
// what the disk alone says may serve the next plan.
Look PlanLooks::directory(const std::string& base, std::string_view entry, bool& fromChanges)
{
    if (Look look; changed(base, entry, look)) {
        fromChanges = true;
        return look;
    }
    key_.assign(base).append(entry);
    if (const auto known = directories_.find(key_); known != directories_.end()) return known->second;
    if (!entry.empty()) {
        const Look above = directory(base, parentPart(entry), fromChanges);
        if (above.kind != EntryKind::Directory) {
            Look look;
            look.code = above.code;
            if (!fromChanges) directories_.emplace(base + std::string(entry), look);
            return look;
        }
    }
    const Look look = looker_.at(base, std::string(entry), true);
    if (!fromChanges) directories_.emplace(base + std::string(entry), look);
    return look;
}

void PlanLooks::seenDirectory(const std::string& path)
{
    std::string key = path;
    prepareDirectory(key);
    Look look;
    look.kind = EntryKind::Directory;
    directories_.try_emplace(std::move(key), look);
}

// A directory on the way that is not there says what the entry is: nothing.
// One this plan deleted, or made anew and empty, says so without a look.
bool PlanLooks::missingDirectory(const std::string& base, const std::string& entry, Look& look)
{
    if (entry.empty()) return false;
    if (!changes_.empty()) {
        for (std::string_view above = parentPart(entry);; above = parentPart(above)) {
            key_.assign(base).append(above);
            if (const auto found = changes_.find(key_); found != changes_.end()) {
                look = Look{};
                return true;
            }
            if (above.empty()) break;
        }
    }
    if (!inferFromParents_) return false;
    bool fromChanges = false;
    const Look above = directory(base, parentPart(entry), fromChanges);
    if (above.kind == EntryKind::Directory) return false;
    look = Look{};
    look.code = above.code;
    return true;
}

Look PlanLooks::at(const std::string& base, const std::string& entry, bool followLinks)
{
    Look look;
    if (changed(base, entry, look) || missingDirectory(base, entry, look)) return look;
    return looker_.at(base, entry, followLinks);
}

bool PlanLooks::unchanged(const std::string& sourceBase, const std::string& destinationBase, const std::string& entry)
{
    // What this plan wrote before is not on the disk to compare.
    if (Look look; changed(destinationBase, entry, look) || missingDirectory(destinationBase, entry, look))
        return false;
    return looker_.unchanged(sourceBase, entry, destinationBase, entry);
}

Look PlanLooks::atDestination(const std::string& base, const std::string& entry)
{
    Look look;
    if (changed(base, entry, look) || missingDirectory(base, entry, look)) return look;
    return looker_.atDestination(base, entry);
}

std::vector<PlannedStep> planInstall(const Profile& profile, const std::string& targetDir, const PlanOptions& options,
                                     PlanLooks& looks)
{
    return Planner(profile, targetDir, options, looks).run();
}

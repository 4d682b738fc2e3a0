#include "install/plan.h"

#include "util/paths.h"

namespace {

constexpr char kSeparator = '\\';
constexpr char kStatusSeparator[] = " -> ";

using platform::EntryKind;
using platform::Look;

std::string parentOf(const std::string& path)
{
    std::string dir;
    std::string file;
    splitPath(path, dir, file);
    return dir;
}

// parentOf without the copy.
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

Cause copyCause(const Look& source, const Look& destination, const Look& directory, bool failIfExists)
{
    if (failIfExists && destination.kind != EntryKind::Missing) return Cause::DestinationExists;
    if (destination.readOnly) return Cause::DestinationReadOnly;
    if (source.kind == EntryKind::Missing) return Cause::SourceMissing;
    if (source.kind != EntryKind::File) return Cause::SourceNotRegular;
    if (directory.kind != EntryKind::Directory) return Cause::DirectoryNotDirectory;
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
            const Look look = looks_.at(step.path, false);
            if (look.kind == EntryKind::Missing) {
                step.action = Action::Keep;
            } else if (platform::deleteRefused(look)) {
                step.action = Action::Keep;
                step.cause = Cause::DeleteRefused;
            } else {
                step.action = Action::Delete;
                looks_.change(step.path, EntryKind::Missing);
            }
            steps_.push_back(std::move(step));
        }
    }

    // False once a Fail ends the plan.
    bool copyPass(Pass pass, const std::vector<std::string>& files, bool failIfExists)
    {
        for (std::size_t i = 0; i < files.size(); ++i) {
            PlannedStep step = stepOf(pass, i);
            step.copy = copyPaths(srcDir_, dstDir_, files[i]);
            if (!prepareDestinationDirectory(step)) {
                steps_.push_back(std::move(step));
                if (!options_.goOnAfterFailure) return false;
                continue;
            }
            const Look source = looks_.at(step.copy.source, true);
            step.sourceKind = source.kind;
            Look destination;
            Look directory = currentDirectory();
            if (options_.withTarget) {
                destination = looks_.at(step.copy.destination, false);
                if (!step.copy.directory.empty()) directory = looks_.at(step.copy.directory, true);
            }
            step.code = platform::foreseenCopyFailure(source, destination, directory, failIfExists);
            step.cause = copyCause(source, destination, directory, failIfExists);
            if (step.code == 0) {
                step.action = failIfExists ? Action::Add
                              : destination.kind == EntryKind::Missing ? Action::Create
                                                                       : Action::Replace;
                if (options_.withTarget) looks_.change(step.copy.destination, EntryKind::File);
            } else if (failIfExists && silentInAddPass(platform::copyFailureOf(step.code))) {
                step.action = Action::Skip;
                if (step.cause == Cause::None) step.cause = Cause::SourceRefused;
            } else {
                step.action = Action::Fail;
            }
            const bool failed = step.action == Action::Fail;
            steps_.push_back(std::move(step));
            if (failed && !options_.goOnAfterFailure) return false;
        }
        return true;
    }

    // The one missing level in front of a file is created; false when its
    // creation would fail, with that Fail in `step`.
    bool prepareDestinationDirectory(PlannedStep& step)
    {
        if (!options_.withTarget || step.copy.directory.empty()) return true;
        if (looks_.at(step.copy.directory, false).kind != EntryKind::Missing) return true;
        const std::string parent = parentOf(step.copy.directory);
        const Look parentLook = parent.empty() ? currentDirectory() : looks_.at(parent, true);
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
        looks_.change(step.copy.directory, EntryKind::Directory);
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

CopyPaths copyPaths(const std::string& srcDir, const std::string& dstDir, const std::string& entry)
{
    CopyPaths paths{joined(srcDir, entry), joined(dstDir, entry), {}};
    normalizePath(paths.source);
    normalizePath(paths.destination);
    std::string file;
    splitPath(paths.destination, paths.directory, file);
    return paths;
}

std::string copyStatusText(const CopyPaths& paths) { return paths.source + kStatusSeparator + paths.destination; }

bool silentInAddPass(platform::CopyFailure failure)
{
    return failure == platform::CopyFailure::DestinationExists || failure == platform::CopyFailure::NotFound ||
           failure == platform::CopyFailure::AccessDenied;
}

// `changed` tells whether this plan's own changes decided the answer: only
// what the disk alone says may serve the next plan.
platform::Look PlanLooks::directory(std::string_view path, bool& changed)
{
    // Without changes (a check without a target) the search would only cost a hash.
    if (const auto found = changes_.empty() ? changes_.end() : changes_.find(path); found != changes_.end()) {
        changed = true;
        Look look;
        look.kind = found->second;
        return look;
    }
    if (const auto known = directories_.find(path); known != directories_.end()) return known->second;
    const std::string_view parent = parentPart(path);
    if (!parent.empty() && parent != path) {
        const Look above = directory(parent, changed);
        if (above.kind != EntryKind::Directory) {
            Look look;
            look.code = above.code;
            if (!changed) directories_.emplace(path, look);
            return look;
        }
    }
    const Look look = platform::lookAt(std::string(path), true);
    if (!changed) directories_.emplace(path, look);
    return look;
}

void PlanLooks::seenDirectory(const std::string& path)
{
    Look look;
    look.kind = EntryKind::Directory;
    directories_.try_emplace(path, look);
}

platform::Look PlanLooks::at(const std::string& path, bool followLinks)
{
    if (const auto found = changes_.empty() ? changes_.end() : changes_.find(path); found != changes_.end()) {
        Look look;
        look.kind = found->second;
        return look;
    }
    if (inferFromParents_) {
        const std::string_view parent = parentPart(path);
        bool changed = false;
        if (!parent.empty()) {
            const Look above = directory(parent, changed);
            if (above.kind != EntryKind::Directory) {
                Look look;
                look.code = above.code;
                return look;
            }
        }
    }
    return platform::lookAt(path, followLinks);
}

std::vector<PlannedStep> planInstall(const Profile& profile, const std::string& targetDir, const PlanOptions& options,
                                     PlanLooks& looks)
{
    return Planner(profile, targetDir, options, looks).run();
}

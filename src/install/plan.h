#pragma once
// What an install does with each entry of a profile's lists: the paths it
// composes and what it will meet there. The install composes its paths here;
// a preview and a check print the plan instead of carrying it out.

#include "app/profiles.h"
#include "platform/fs.h"
#include "platform/look.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Each pass works on its own copy of a directory: one backslash appended
// unless it is empty or ends in one.
void prepareDirectory(std::string& dir);

// The normalized path of a file to delete; `dstDir` prepared.
std::string deletePath(const std::string& dstDir, const std::string& entry);

struct CopyPaths {
    std::string source;       // normalized
    std::string destination;  // normalized
    std::string directory;    // the destination's directory part, as splitPath gives it; may be empty
    // What the engine is given: the entry beneath both directories, without
    // "." or ".." components, and its directory part ("" for the target itself).
    std::string entry;
    std::string entryDirectory;
    bool climbsAbove = false;  // its ".." leave the directories: refused
};

// An entry as the engine reaches it: its components between backslashes
// (or slashes), without empty ones and ".", each ".." taking one back.
// `climbsAbove` tells whether a ".." had nothing left to take back.
std::string cleanEntry(const std::string& entry, bool& climbsAbove);

// The code an entry is refused with before anything is looked at; 0 for none.
std::uint32_t refusedEntryCode(const std::string& cleanEntry, bool climbsAbove);

// `srcDir` and `dstDir` prepared.
CopyPaths copyPaths(const std::string& srcDir, const std::string& dstDir, const std::string& entry);

// The status line while a copy runs: "SRC -> DST".
std::string copyStatusText(const CopyPaths& paths);
// The same for one entry of a pass, its paths made for the line alone.
std::string copyStatusText(const std::string& srcDir, const std::string& dstDir, const std::string& entry);

// The add pass passes over a destination that is there, a source that is not
// and a copy that is refused; every other failure stops it.
bool silentInAddPass(platform::CopyFailure failure);

enum class Pass { Delete, Replace, Add };

// The files a copy pass has put in place so far, by their entries (cleaned,
// so two spellings of one file are one). The replace pass leaves a file it
// names again as it is (Same): the earlier copy made it what this one would
// make it. The plan and the install both decide so here, so that a profile
// that names a file twice settles like any other. The add pass meets such a
// file as there.
class CopiedInPass {
public:
    // The index of the entry that copied it first, where one did.
    std::optional<std::size_t> before(std::string_view entry) const
    {
        const auto found = entries_.find(entry);
        return found == entries_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }
    // `entry` (which must outlive this) is in place now, copied by entry `index`.
    void copied(std::string_view entry, std::size_t index) { entries_.try_emplace(entry, index); }

    // For each of `count` entries copied in turn, `entryAt(i)` the i-th: the
    // index of the first one of the same entry, plus one; 0 for the first.
    // The same answers as `before` over the whole list, found by sorting
    // (a million entries: 0.3 s less before the first copy than a table).
    template <class EntryAt>
    static std::vector<std::size_t> firstCopiers(std::size_t count, const EntryAt& entryAt)
    {
        std::vector<std::pair<std::size_t, std::size_t>> keys(count);  // hash, index
        for (std::size_t i = 0; i < count; ++i) keys[i] = {std::hash<std::string_view>{}(entryAt(i)), i};
        std::sort(keys.begin(), keys.end());
        std::vector<std::size_t> first(count, 0);
        for (std::size_t run = 0; run < count;) {
            std::size_t end = run + 1;
            while (end < count && keys[end].first == keys[run].first) ++end;
            // In index order: each takes the earliest of its own entry.
            for (std::size_t j = run + 1; j < end; ++j)
                for (std::size_t k = run; k < j; ++k)
                    if (first[keys[k].second] == 0 && entryAt(keys[k].second) == entryAt(keys[j].second)) {
                        first[keys[j].second] = keys[k].second + 1;
                        break;
                    }
            run = end;
        }
        return first;
    }

private:
    std::unordered_map<std::string_view, std::size_t> entries_;
};

enum class Action {
    Delete,
    Keep,     // a file to delete that is not there, or whose deletion is refused
    Replace,
    Same,     // a replace-pass copy left alone: the file already is what it would make
    Create,   // a replace-pass copy where nothing was
    Add,
    Skip,     // an add-pass copy passed over
    Mkdir,
    Fail,     // the install stops here
};

// Why an entry comes out as it does, where there is more than one way.
enum class Cause {
    None,
    DeleteRefused,           // Keep: a directory, or a file the system will not delete
    DestinationExists,       // Skip
    SourceMissing,           // Skip or Fail
    SourceNotRegular,        // Fail
    SourceRefused,           // Skip: the copy is refused access
    ParentMissing,           // Fail of a Mkdir: two missing levels
    ParentNotDirectory,      // Fail of a Mkdir
    DirectoryNotDirectory,   // the destination's directory is a file
    DestinationIsDirectory,  // Fail
    DestinationReadOnly,     // Fail
    Outside,                 // Fail of a copy, Keep of a delete: the entry leaves its directories
};

struct PlannedStep {
    Pass pass = Pass::Delete;
    std::size_t entry = 0;  // index into the pass's list
    Action action = Action::Keep;
    Cause cause = Cause::None;
    std::string path;   // Delete and Keep: the file; Mkdir and its Fail: the directory
    CopyPaths copy;     // copies; the entry of a delete too
    platform::EntryKind sourceKind = platform::EntryKind::Missing;
    std::uint32_t code = 0;  // Fail: the code the error box would show
};

struct PlanOptions {
    // Without a target only the sources are judged: no deletes, no directories.
    bool withTarget = true;
    // Every stop, as if the install went on past it: what a check reports.
    bool goOnAfterFailure = false;
    // Compares each replace over a regular file, as the install does, to
    // tell Same from Replace; otherwise only where the difference decides
    // whether the install stops.
    bool compareFiles = false;
};

// What the passes see: the disk as the engine sees it, and over it what the
// earlier entries of the same plan changed. Each look names a directory of
// the plan (prepared) and an entry beneath it. Looks at the disk are kept for
// directories, which many entries share; `inferFromParents` also takes an
// entry whose directory is missing as missing without asking (its code then
// is the directory's).
class PlanLooks {
public:
    explicit PlanLooks(bool inferFromParents = false) : inferFromParents_(inferFromParents) {}

    platform::Look at(const std::string& base, const std::string& entry, bool followLinks);
    platform::Look atDestination(const std::string& base, const std::string& entry);
    // Whether a replace from the source entry would leave the destination
    // entry as it is; never for one this plan changed before.
    bool unchanged(const std::string& sourceBase, const std::string& destinationBase, const std::string& entry);
    void change(const std::string& base, const std::string& entry, platform::EntryKind kind)
    {
        changes_.insert_or_assign(base + entry, kind);
    }
    // A new plan on the unchanged disk.
    void forgetChanges() { changes_.clear(); }
    // What the disk was just seen to hold at `path` (a directory a file was
    // read from, say), so that no look asks again.
    void seenDirectory(const std::string& path);

private:
    // Parents are looked up as parts of their children's paths, never copied for it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    template <typename Value>
    using PathMap = std::unordered_map<std::string, Value, PathHash, std::equal_to<>>;

    bool changed(const std::string& base, std::string_view entry, platform::Look& look);
    bool missingDirectory(const std::string& base, const std::string& entry, platform::Look& look);
    platform::Look directory(const std::string& base, std::string_view entry, bool& fromChanges);

    bool inferFromParents_;
    platform::Looker looker_;
    std::string key_;  // reused for the lookups
    PathMap<platform::EntryKind> changes_;
    PathMap<platform::Look> directories_;
};

// The steps an install of `profile` into `targetDir` would take, in its order,
// ending at the first Fail unless told to go on.
std::vector<PlannedStep> planInstall(const Profile& profile, const std::string& targetDir, const PlanOptions& options,
                                     PlanLooks& looks);

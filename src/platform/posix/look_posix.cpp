// POSIX answers of look.h, through the same walk the copy engine takes.

#include "platform/look.h"

#include "platform/posix/errors.h"
#include "platform/posix/look_posix.h"
#include "platform/posix/process.h"
#include "platform/posix/same_file.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace posix {

namespace {

EntryKind kindOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return EntryKind::Other;
}

}  // namespace

Look missing(int code)
{
    Look look;
    look.code = static_cast<std::uint32_t>(code);
    return look;
}

Look lookOf(const struct stat& st)
{
    Look look;
    look.kind = kindOf(st);
    return look;
}

Look lookIn(int dir, const std::string& name, bool followLinks, bool root)
{
    if (name.empty()) {
        struct stat st {};
        return ::fstat(dir, &st) == 0 ? lookOf(st) : missing(errno);
    }
    if (followLinks) {
        Reached reached;
        const int code = reachIn(dir, name, root, reached);
        return code == 0 ? lookOf(reached.st) : missing(code);
    }
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? lookOf(st) : missing(errno);
}

Look destinationIn(int dir, const std::string& name, bool root, Reached* through)
{
    struct stat st {};
    if (name.empty()) return lookIn(dir, name, false, root);
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return missing(errno);
    if (!S_ISLNK(st.st_mode)) return lookOf(st);
    Reached reached;
    const int code = followLinks(dir, name, root, reached);
    if (code == kUnsafeStep) {
        // Something is there, and it may not be written through.
        Look refused = lookOf(st);
        refused.code = static_cast<std::uint32_t>(code);
        return refused;
    }
    if (code != 0 || !S_ISREG(reached.st.st_mode)) return lookOf(st);  // the link itself is replaced
    const Look look = lookOf(reached.st);
    if (through) *through = std::move(reached);
    return look;
}

}  // namespace posix

using namespace posix;

namespace {

std::string joined(const std::string& base, const std::string& entry)
{
    if (entry.empty()) return base.empty() ? "." : base;
    if (base.empty()) return entry;
    return base + "/" + entry;
}

}  // namespace

// A check looks into thousands of profiles: only the last few stay open,
// each with the last few directories looked into.
constexpr std::size_t kTreesKept = 16;
constexpr std::size_t kDirectoriesKept = 8;

struct Looker::State {
    struct Looked {
        std::string base;
        Tree tree;
        struct Directory {
            std::string entry;
            Fd fd;
            int error = 0;  // why it could not be opened: nothing changes while one looks
        };
        std::vector<Directory> directories;
    };
    bool root = ::geteuid() == 0;
    std::vector<std::unique_ptr<Looked>> trees;  // the last one used last

    Looked& looked(const std::string& base)
    {
        for (std::size_t i = trees.size(); i-- > 0;) {
            if (trees[i]->base != base) continue;
            if (i + 1 != trees.size()) std::rotate(trees.begin() + i, trees.begin() + i + 1, trees.end());
            return *trees.back();
        }
        if (trees.size() >= kTreesKept) trees.erase(trees.begin());
        auto fresh = std::make_unique<Looked>();
        fresh->base = base;
        fresh->tree.reset(base, root);
        trees.push_back(std::move(fresh));
        return *trees.back();
    }

    // The open directory `entry` of `base`; -1 with errno set.
    int directory(const std::string& base, const std::string& entry)
    {
        Looked& l = looked(base);
        if (entry.empty()) return l.tree.base();
        for (const auto& known : l.directories) {
            if (known.entry != entry) continue;
            errno = known.error;
            return known.fd.get();
        }
        Fd fd{oneStep(base, entry) ? openOneStep(base, entry) : -1};
        if (!fd.valid() && (!oneStep(base, entry) || errno == ELOOP || errno == ENOTDIR))
            fd.reset(l.tree.openDirectory(entry));
        const int error = fd.valid() ? 0 : errno;
        if (l.directories.size() >= kDirectoriesKept) l.directories.erase(l.directories.begin());
        l.directories.push_back({entry, std::move(fd), error});
        errno = error;
        return l.directories.back().fd.get();
    }

    // Without the owner rule a path short enough is looked at whole, as
    // the kernel would walk it from the directory: one call.
    bool whole(const std::string& base, const std::string& entry) const
    {
        return !root && base.size() + entry.size() + 1 < PATH_MAX;
    }

    // An entry right in its directory, which is taken as given: as root too it
    // is reached in one call where it is no link (a check looks at thousands
    // of profiles, and every directory opened costs the threads a shared lock).
    bool oneStep(const std::string& base, const std::string& entry) const
    {
        return base.size() + entry.size() + 1 < PATH_MAX && entry.find('/') == std::string::npos;
    }

    static int openOneStep(const std::string& base, const std::string& entry)
    {
        return ::open(joined(base, entry).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
};

Looker::Looker() : state_(std::make_unique<State>()) {}
Looker::~Looker() = default;


Look Looker::at(const std::string& base, const std::string& entry, bool followLinks)
{
    const std::string nativeBase = toNative(base), nativeEntry = toNative(entry);
    if (state_->whole(nativeBase, nativeEntry)) {
        struct stat st {};
        const std::string path = joined(nativeBase, nativeEntry);
        const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        return result == 0 ? lookOf(st) : missing(errno);
    }
    if (state_->oneStep(nativeBase, nativeEntry)) {
        struct stat st {};
        const std::string path = joined(nativeBase, nativeEntry);
        const bool base = nativeEntry.empty();
        if ((base ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return missing(errno);
        if (!S_ISLNK(st.st_mode) || !followLinks) return lookOf(st);
    }
    const int dir = state_->directory(nativeBase, std::string(directoryPart(nativeEntry)));
    if (dir < 0) return missing(errno);
    return lookIn(dir, std::string(namePart(nativeEntry)), followLinks, state_->root);
}

Look Looker::atDestination(const std::string& base, const std::string& entry)
{
    const std::string nativeBase = toNative(base), nativeEntry = toNative(entry);
    if (state_->oneStep(nativeBase, nativeEntry) && !nativeEntry.empty()) {
        struct stat st {};
        if (::lstat(joined(nativeBase, nativeEntry).c_str(), &st) != 0) return missing(errno);
        if (!S_ISLNK(st.st_mode)) return lookOf(st);
    }
    const int dir = state_->directory(nativeBase, std::string(directoryPart(nativeEntry)));
    if (dir < 0) return missing(errno);
    return destinationIn(dir, std::string(namePart(nativeEntry)), state_->root, nullptr);
}

bool Looker::unchanged(const std::string& sourceBase, const std::string& sourceEntry,
                       const std::string& destinationBase, const std::string& destinationEntry)
{
    const bool root = state_->root;
    const std::string fromEntry = toNative(sourceEntry), toEntry = toNative(destinationEntry);
    // The source is opened before the destination's directory is asked for:
    // that may close the source's.
    const int fromDir = state_->directory(toNative(sourceBase), std::string(directoryPart(fromEntry)));
    Reached source;
    if (fromDir < 0 || reachIn(fromDir, std::string(namePart(fromEntry)), root, source) != 0) return false;
    const Fd in{::openat(source.dirFd(fromDir), source.name.c_str(),
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (root ? O_NOFOLLOW : 0))};
    struct stat sourceSt {};
    if (!in.valid() || ::fstat(in.get(), &sourceSt) != 0) return false;

    const int toDir = state_->directory(toNative(destinationBase), std::string(directoryPart(toEntry)));
    if (toDir < 0) return false;
    Reached through;
    const std::string name{namePart(toEntry)};
    if (destinationIn(toDir, name, root, &through).kind != EntryKind::File) return false;
    const int holder = through.dirFd(toDir);
    const Fd existing{openForComparing(holder, through.name.empty() ? name.c_str() : through.name.c_str())};
    struct stat existingSt {};
    return existing.valid() && ::fstat(existing.get(), &existingSt) == 0 &&
           holdsCopyOf(in.get(), sourceSt, existing.get(), existingSt, holder, root, processUmask());
}

Look lookAt(const std::string& path, bool followLinks)
{
    if (path.empty()) return missing(ENOENT);
    const std::string native = toNative(path);
    const auto slash = native.rfind('/');
    if (slash == std::string::npos) return Looker().at("", path, followLinks);
    return Looker().at(slash == 0 ? "/" : native.substr(0, slash), native.substr(slash + 1), followLinks);
}

// An add over something that is there is passed over before anything else
// is asked; otherwise the source first, as the system's own copy looks, then
// the destination's directory, then the destination.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists)
{
    if (failIfExists && destination.kind != EntryKind::Missing) return EEXIST;
    if (source.kind == EntryKind::Missing) return source.code ? source.code : ENOENT;
    if (source.kind == EntryKind::Directory) return EISDIR;
    if (source.kind != EntryKind::File) return EINVAL;
    if (destinationDir.kind == EntryKind::Missing) return destinationDir.code ? destinationDir.code : ENOENT;
    if (destinationDir.kind != EntryKind::Directory) return ENOTDIR;
    if (destination.code != 0 && destination.code != ENOENT) return destination.code;
    if (destination.kind == EntryKind::Directory) return EISDIR;
    return 0;
}

std::uint32_t foreseenDirectoryFailure(const Look& parent)
{
    if (parent.kind == EntryKind::Missing) return parent.code ? parent.code : ENOENT;
    if (parent.kind != EntryKind::Directory) return ENOTDIR;
    return 0;
}

bool deleteRefused(const Look& entry) { return entry.kind == EntryKind::Directory; }

// What openat2's RESOLVE_BENEATH answers for a path that leaves its start.
std::uint32_t foreseenEntryFailure(const std::string&, bool climbsAbove) { return climbsAbove ? EXDEV : 0; }

}  // namespace platform

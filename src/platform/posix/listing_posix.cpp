// Listing a directory, and the one-off calls on a path as given.

#include "platform/fs.h"

#include "platform/posix/errors.h"

#include <algorithm>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

bool matchesPattern(const std::string& pattern, const char* name)
{
    // These two match every name, with or without a dot in it, and return before FNM_PERIOD can
    // hide names like ".profile"; "." and ".." come through as well.
    if (pattern == "*.*" || pattern == "*") return true;
    // A leading dot has to be spelled out in the pattern: "*.txt" passes over ".txt".
    return ::fnmatch(pattern.c_str(), name, FNM_PERIOD) == 0;
}

}  // namespace

struct DirectorySearch::State {
    DIR* dir = nullptr;
    std::string directory;
    std::string pattern;
};

DirectorySearch::DirectorySearch() = default;

DirectorySearch::~DirectorySearch() { close(); }

void DirectorySearch::close()
{
    if (state_ && state_->dir) ::closedir(state_->dir);
    state_.reset();
}

bool DirectorySearch::findFirst(const std::string& searchText, FindEntry& entry)
{
    close();
    const std::string native = toNative(searchText);
    const auto slash = native.rfind('/');
    auto state = std::make_unique<State>();
    // "/a*" searches "/" for "a*", "sub/x*" searches "sub" for "x*", and "x*" alone searches ".".
    state->directory = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
    state->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    state->dir = ::opendir(state->directory.c_str());
    if (!state->dir) return failWithErrno();
    // Set only once the directory is open, and before findNext, which reads from it; after a
    // failed open findNext answers EBADF.
    state_ = std::move(state);
    if (findNext(entry)) return true;
    close();
    return false;
}

bool DirectorySearch::findNext(FindEntry& entry)
{
    if (!state_) return fail(EBADF);
    for (;;) {
        // readdir returns null both at the end and on an error; only a cleared errno tells them
        // apart, and the end becomes ENOENT.
        errno = 0;
        const dirent* d = ::readdir(state_->dir);
        if (!d) return fail(errno ? errno : ENOENT);
        if (!matchesPattern(state_->pattern, d->d_name)) continue;
        entry.name = d->d_name;
        entry.isLink = d->d_type == DT_LNK;
        entry.isDirectory = d->d_type == DT_DIR;
        // Some file systems give no type, and a link's entry doesn't tell what it leads to.
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st {};
            const int dirFd = ::dirfd(state_->dir);
            if (::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.isLink = S_ISLNK(st.st_mode);
                entry.isDirectory = S_ISDIR(st.st_mode);
                // A link to a directory is reported as both; a dangling one stays a link and no
                // directory.
                if (entry.isLink && ::fstatat(dirFd, d->d_name, &st, 0) == 0) entry.isDirectory = S_ISDIR(st.st_mode);
            }
        }
        return true;
    }
}

bool attributesExist(const std::string& path)
{
    struct stat st {};
    // The link itself is looked at, so a dangling one exists too.
    if (::lstat(toNative(path).c_str(), &st) == 0) return true;
    return failWithErrno();
}

bool createDirectory(const std::string& path)
{
    if (::mkdir(toNative(path).c_str(), 0777) == 0) return true;
    return failWithErrno();
}

bool deleteFile(const std::string& path)
{
    if (::unlink(toNative(path).c_str()) == 0) return true;
    return failWithErrno();
}

}  // namespace platform

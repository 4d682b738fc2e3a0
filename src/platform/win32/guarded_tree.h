#pragma once
// Reaching what lies beneath a directory as an administrator. Elevated, each
// directory on the way is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and
// held open without delete sharing while the tree lives, so that nothing on
// the way can be renamed, removed or swapped for a junction once it has been
// judged; a reparse point (a junction, a symbolic link, a mount point) is
// followed only out of a directory owned by Administrators, SYSTEM or
// TrustedInstaller, or to what the owner of the directory it sits in owns.
// Not elevated, nothing is asked: paths go to the system whole, as a user's
// own copy would take them.

#include "platform/look.h"
#include "platform/win32/handle.h"

#include <map>
#include <mutex>
#include <string>

namespace platform::win32 {

// What a step the rule refuses fails with.
constexpr DWORD kUnsafeStep = ERROR_CANT_ACCESS_FILE;

// What the rule asks the system. Tests put their own answers in place where
// the system cannot be made to give them (Wine keeps no owners to speak of
// and makes no reparse points).
struct TrustQuestions {
    bool (*elevated)();
    // The owner of the open object as a SID string; "" where it cannot be told.
    std::string (*ownerOf)(HANDLE object);
    // The open object's attributes, with the system's code where they cannot be read.
    DWORD (*attributesOf)(HANDLE object, DWORD& attributes);
};
const TrustQuestions& trustQuestions();
void setTrustQuestions(const TrustQuestions& questions);

// Whether a reparse point in a directory owned by `directoryOwner` may be
// followed to an object owned by `reachedOwner`.
bool mayStep(const std::string& directoryOwner, const std::string& reachedOwner);

// The directories beneath one directory, as given (which is taken as it is).
// Thread-safe.
class GuardedTree {
public:
    explicit GuardedTree(std::string base);
    GuardedTree(const GuardedTree&) = delete;
    GuardedTree& operator=(const GuardedTree&) = delete;

    const std::string& base() const { return base_; }
    bool guarded() const { return guarded_; }
    // 0 where the directory `entry` ("" for the base; backslashes between
    // components) is reached under the rule, or why not: kUnsafeStep, also
    // for a directory on the way that is there but may not be held (a
    // sharing violation, access denied), or the system's code for one that is
    // missing or no directory (not remembered: the install may make it).
    DWORD reachDirectory(const std::string& entry);
    // 0 where `entry`, when it is a reparse point, may be followed out of its
    // directory (reached as reachDirectory reaches it); kUnsafeStep or the
    // directory's code otherwise. Nothing there, or nothing it leads to: 0.
    DWORD mayFollow(const std::string& entry);

private:
    struct Held {
        Handle self;     // the directory, or the reparse point itself
        Handle through;  // what a reparse point leads to
        std::string owner;
    };
    DWORD reachLocked(const std::string& entry, const Held*& reached);

    std::string base_;
    bool guarded_;
    std::mutex mutex_;
    std::map<std::string, Held> held_;  // by entry; "" is the base
};

// What `entry` beneath the tree is, as lookAt sees it, where the rule lets
// it be reached; a step refused is Missing with kUnsafeStep.
Look lookBeneath(GuardedTree& tree, const std::string& entry, bool followLinks);
// What a copy to `entry` meets, as destinationAt sees it; a link the rule
// does not let it write through is seen as itself, with kUnsafeStep.
Look destinationBeneath(GuardedTree& tree, const std::string& entry, bool& throughLink);

// The directory part of an entry: "a\b\c" is "a\b", "c" is "".
std::string parentEntry(const std::string& entry);

}  // namespace platform::win32

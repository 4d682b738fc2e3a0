#include "platform/win32/guarded_tree.h"

#include "platform/win32/joined_path.h"

#include <atomic>

#include <aclapi.h>
#include <sddl.h>

namespace platform::win32 {
namespace {

bool processElevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const Handle held{token};
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

std::string ownerSid(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return {};
    std::string text;
    char* sid = nullptr;
    if (owner && ::ConvertSidToStringSidA(owner, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::LocalFree(descriptor);
    return text;
}

DWORD attributesOf(HANDLE object, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(object, &information)) return ::GetLastError();
    attributes = information.dwFileAttributes;
    return 0;
}

TrustQuestions g_questions{processElevated, ownerSid, attributesOf};
// Asked once: a check makes a tree for every profile it looks into.
std::atomic<int> g_elevated{-1};

bool elevated()
{
    int known = g_elevated.load();
    if (known < 0) g_elevated = known = g_questions.elevated() ? 1 : 0;
    return known == 1;
}

// Where the system knows the policy, a junction that no administrator made
// is not followed at all by this process; elsewhere asking changes nothing.
void distrustUsersJunctions()
{
    using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetPolicy>(
                                  reinterpret_cast<void*>(::GetProcAddress(kernel, "SetProcessMitigationPolicy")))
                            : nullptr;
    if (!set) return;
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy{};
    policy.EnforceRedirectionTrust = 1;
    set(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
}

// Administrators, SYSTEM and TrustedInstaller: whoever may already write anywhere.
bool trustedOwner(const std::string& sid)
{
    return sid == "S-1-5-32-544" || sid == "S-1-5-18" ||
           sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}

// Opened to be judged and held: its attributes and owner may be read, and
// while it is open it can be neither renamed nor removed. The system checks
// sharing only for opens that ask for some data access, hence the traverse.
Handle openHeld(const std::string& path, bool itself)
{
    return Handle{::CreateFileA(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr)};
}

}  // namespace

// Why a directory on the way could not be held: one that is there but may
// not be opened so (in use with delete access, which could rename it
// meanwhile, or closed to the administrator) cannot be judged, and is
// refused; otherwise the system's own answer (missing, not a directory).
DWORD notHeld()
{
    const DWORD code = ::GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ? kUnsafeStep : code;
}

std::string parentEntry(const std::string& entry)
{
    const auto separator = entry.rfind('\\');
    return separator == std::string::npos ? std::string() : entry.substr(0, separator);
}

const TrustQuestions& trustQuestions() { return g_questions; }

void setTrustQuestions(const TrustQuestions& questions)
{
    g_questions = questions;
    g_elevated = -1;
}

bool mayStep(const std::string& directoryOwner, const std::string& reachedOwner)
{
    return trustedOwner(directoryOwner) || (!directoryOwner.empty() && reachedOwner == directoryOwner);
}

GuardedTree::GuardedTree(std::string base) : base_(std::move(base)), guarded_(elevated())
{
    if (!guarded_) return;
    static const bool distrusted = (distrustUsersJunctions(), true);
    (void)distrusted;
}

DWORD GuardedTree::reachLocked(const std::string& entry, const Held*& reached)
{
    if (const auto known = held_.find(entry); known != held_.end()) {
        reached = &known->second;
        return 0;
    }
    const std::string path = joinedPath(base_, entry);
    Held held;
    if (entry.empty()) {
        // The directory as given, links and all.
        held.self = openHeld(path, false);
        if (!held.self.valid()) return notHeld();
        held.owner = g_questions.ownerOf(held.self.get());
        reached = &(held_[entry] = std::move(held));
        return 0;
    }
    const Held* parent = nullptr;
    if (const DWORD code = reachLocked(parentEntry(entry), parent)) return code;
    held.self = openHeld(path, true);
    if (!held.self.valid()) return notHeld();
    DWORD attributes = 0;
    if (const DWORD code = g_questions.attributesOf(held.self.get(), attributes)) return code;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        held.through = openHeld(path, false);
        if (!held.through.valid()) return notHeld();
        if (const DWORD code = g_questions.attributesOf(held.through.get(), attributes)) return code;
        held.owner = g_questions.ownerOf(held.through.get());
        if (!mayStep(parent->owner, held.owner)) return kUnsafeStep;
    } else {
        held.owner = g_questions.ownerOf(held.self.get());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
    reached = &(held_[entry] = std::move(held));
    return 0;
}

DWORD GuardedTree::reachDirectory(const std::string& entry)
{
    if (!guarded_) return 0;
    const std::lock_guard lock(mutex_);
    const Held* reached = nullptr;
    return reachLocked(entry, reached);
}

DWORD GuardedTree::mayFollow(const std::string& entry)
{
    if (!guarded_ || entry.empty()) return 0;
    std::string owner;
    {
        const std::lock_guard lock(mutex_);
        // A directory already reached was judged then, and is held since.
        if (held_.contains(entry)) return 0;
        const Held* directory = nullptr;
        if (const DWORD code = reachLocked(parentEntry(entry), directory)) return code;
        owner = directory->owner;
    }
    // The directory is held: the entry may change, but not where it is.
    const std::string path = joinedPath(base_, entry);
    const Handle self{::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr)};
    DWORD attributes = 0;
    if (!self.valid() || g_questions.attributesOf(self.get(), attributes) != 0 || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    const Handle through{::CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!through.valid()) return 0;
    return mayStep(owner, g_questions.ownerOf(through.get())) ? 0 : kUnsafeStep;
}

Look lookBeneath(GuardedTree& tree, const std::string& entry, bool followLinks)
{
    DWORD code = tree.reachDirectory(parentEntry(entry));
    if (code != kUnsafeStep && followLinks) code = tree.mayFollow(entry);
    if (code == kUnsafeStep) {
        Look refused;
        refused.code = code;
        return refused;
    }
    return lookAt(joinedPath(tree.base(), entry), followLinks);
}

Look destinationBeneath(GuardedTree& tree, const std::string& entry, bool& throughLink)
{
    throughLink = false;
    if (tree.reachDirectory(parentEntry(entry)) == kUnsafeStep) {
        Look refused;
        refused.code = kUnsafeStep;
        return refused;
    }
    const Look look = destinationAt(joinedPath(tree.base(), entry), throughLink);
    if (!throughLink || tree.mayFollow(entry) != kUnsafeStep) return look;
    throughLink = false;
    Look refused = lookAt(joinedPath(tree.base(), entry), false);
    refused.code = kUnsafeStep;
    return refused;
}

}  // namespace platform::win32

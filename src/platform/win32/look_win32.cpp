// Win32 answers of look.h: what the copy in copy_session_win32.cpp decides by.

#include "platform/look.h"
#include "platform/win32/guarded_tree.h"
#include "platform/win32/joined_path.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

namespace win32 {

std::string joinedPath(const std::string& base, const std::string& entry)
{
    if (entry.empty()) return base.empty() ? "." : base;
    if (base.empty()) return entry;
    return base.back() == '\\' || base.back() == '/' ? base + entry : base + "\\" + entry;
}

Look destinationAt(const std::string& path, bool& throughLink)
{
    const Look look = lookAt(path, false);
    throughLink = false;
    if (look.kind != EntryKind::Other) return look;
    const Look through = lookAt(path, true);
    throughLink = through.kind == EntryKind::File;
    return throughLink ? through : look;
}

}  // namespace win32

using win32::GuardedTree;
using win32::joinedPath;
using win32::kUnsafeStep;

// A check looks into thousands of profiles: only the last few stay reached.
constexpr std::size_t kTreesKept = 16;

struct Looker::State {
    std::vector<std::unique_ptr<GuardedTree>> trees;  // the last one used last

    GuardedTree& tree(const std::string& base)
    {
        for (std::size_t i = trees.size(); i-- > 0;) {
            if (trees[i]->base() != base) continue;
            if (i + 1 != trees.size()) std::rotate(trees.begin() + i, trees.begin() + i + 1, trees.end());
            return *trees.back();
        }
        if (trees.size() >= kTreesKept) trees.erase(trees.begin());
        trees.push_back(std::make_unique<GuardedTree>(base));
        return *trees.back();
    }
};

Looker::Looker() : state_(std::make_unique<State>()) {}
Looker::~Looker() = default;

Look Looker::at(const std::string& base, const std::string& entry, bool followLinks)
{
    return win32::lookBeneath(state_->tree(base), entry, followLinks);
}

// A link to a file is written through, as CopyFileA writes through it; any
// other link is replaced.
Look Looker::atDestination(const std::string& base, const std::string& entry)
{
    bool throughLink = false;
    return win32::destinationBeneath(state_->tree(base), entry, throughLink);
}

bool Looker::unchanged(const std::string& sourceBase, const std::string& sourceEntry,
                       const std::string& destinationBase, const std::string& destinationEntry)
{
    // Asked only of a source and a destination already looked at, under the rule.
    bool throughLink = false;
    const std::string destination = joinedPath(destinationBase, destinationEntry);
    return win32::destinationAt(destination, throughLink).kind == EntryKind::File &&
           win32::holdsCopyOf(joinedPath(sourceBase, sourceEntry), destination);
}

// GetFileAttributesA sees a link itself; following one takes opening it.
Look lookAt(const std::string& path, bool followLinks)
{
    Look look;
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        look.code = ::GetLastError();
        return look;
    }
    if (followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            look.code = ::GetLastError();
            return look;
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (::GetFileInformationByHandle(file, &information)) attributes = information.dwFileAttributes;
        ::CloseHandle(file);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) look.kind = EntryKind::Directory;
    else if (attributes & (FILE_ATTRIBUTE_DEVICE | (followLinks ? 0 : FILE_ATTRIBUTE_REPARSE_POINT)))
        look.kind = EntryKind::Other;
    else look.kind = EntryKind::File;
    look.readOnly = look.kind == EntryKind::File && (attributes & FILE_ATTRIBUTE_READONLY);
    return look;
}

// An add over something that is there is passed over before anything else
// is asked; otherwise the source first, as CopyFileA looks, then the
// destination's directory, then the destination.
std::uint32_t foreseenCopyFailure(const Look& source, const Look& destination, const Look& destinationDir,
                                  bool failIfExists)
{
    if (failIfExists && destination.kind != EntryKind::Missing) return ERROR_FILE_EXISTS;
    if (source.kind == EntryKind::Missing) return source.code ? source.code : ERROR_FILE_NOT_FOUND;
    if (source.kind != EntryKind::File) return ERROR_ACCESS_DENIED;
    if (destinationDir.code == kUnsafeStep) return kUnsafeStep;
    if (destinationDir.kind != EntryKind::Directory) return ERROR_PATH_NOT_FOUND;
    if (destination.code == kUnsafeStep) return kUnsafeStep;
    if (destination.readOnly) return ERROR_ACCESS_DENIED;
    if (destination.kind == EntryKind::Directory) return ERROR_ACCESS_DENIED;
    return 0;
}

std::uint32_t foreseenDirectoryFailure(const Look& parent)
{
    if (parent.code == kUnsafeStep) return kUnsafeStep;
    return parent.kind == EntryKind::Directory ? 0 : ERROR_PATH_NOT_FOUND;
}

bool deleteRefused(const Look& entry)
{
    return entry.kind == EntryKind::Directory || entry.readOnly || entry.code == kUnsafeStep;
}

namespace {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9 (and the
// superscript digits 1 to 3 the ANSI code page gives), with any extension
// and a colon or trailing dots and blanks after: the system opens the
// device, wherever the name stands in a path.
bool namesDevice(std::string_view name)
{
    std::string stem(name.substr(0, name.find('.')));
    if (stem.ends_with(':')) stem.pop_back();
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() != 4 || !(stem.starts_with("COM") || stem.starts_with("LPT"))) return false;
    const unsigned char digit = static_cast<unsigned char>(stem[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

std::uint32_t foreseenEntryFailure(const std::string& entry, bool climbsAbove)
{
    if (climbsAbove) return ERROR_BAD_PATHNAME;
    std::string_view rest = entry;
    while (!rest.empty()) {
        const auto separator = rest.find('\\');
        if (namesDevice(rest.substr(0, separator))) return ERROR_BAD_PATHNAME;
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    return 0;
}

}  // namespace platform

// Listing a directory, and asking whether a path names anything.

#include "platform/fs.h"
#include "platform/win32/files.h"

#include <windows.h>

#include <memory>

namespace platform {

using win32::fail;
using win32::failWithLastError;

namespace {

void fillEntry(const WIN32_FIND_DATAA& data, FindEntry& entry)
{
    entry.name = data.cFileName;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

struct DirectorySearch::State {
    HANDLE find = INVALID_HANDLE_VALUE;
};

DirectorySearch::DirectorySearch() = default;

DirectorySearch::~DirectorySearch()
{
    close();
}

void DirectorySearch::close()
{
    if (state_ && state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
    state_.reset();
}

bool DirectorySearch::findFirst(const std::string& searchText, FindEntry& entry)
{
    close();
    WIN32_FIND_DATAA data{};
    const HANDLE find = ::FindFirstFileA(searchText.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return failWithLastError();
    state_ = std::make_unique<State>();
    state_->find = find;
    fillEntry(data, entry);
    return true;
}

bool DirectorySearch::findNext(FindEntry& entry)
{
    if (!state_) return fail(ERROR_INVALID_HANDLE);
    WIN32_FIND_DATAA data{};
    if (!::FindNextFileA(state_->find, &data)) return failWithLastError();
    fillEntry(data, entry);
    return true;
}

bool attributesExist(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES || failWithLastError();
}

bool createDirectory(const std::string& path)
{
    return ::CreateDirectoryA(path.c_str(), nullptr) || failWithLastError();
}

bool deleteFile(const std::string& path)
{
    return ::DeleteFileA(path.c_str()) || failWithLastError();
}

}  // namespace platform

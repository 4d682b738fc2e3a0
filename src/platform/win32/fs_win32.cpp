// Win32 side of the file-system layer: the program's own backslash paths go
// to the ANSI functions unchanged, and the error codes are the system's.

#include "platform/fs.h"
#include "platform/look.h"
#include "platform/win32/joined_path.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace platform {

namespace {

std::uint32_t g_lastError = 0;

// Keeps the failing call's code, also against the cleanup that follows it.
bool fail(DWORD code)
{
    g_lastError = code;
    ::SetLastError(code);
    return false;
}

bool failWithLastError()
{
    return fail(::GetLastError());
}

// Closes a handle on every way out.
class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool close()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
    }

  private:
    HANDLE handle_;
};

std::string directoryOf(const std::string& path)
{
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    return path.substr(0, separator + 1);
}

std::string temporaryNameIn(const std::string& directory)
{
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(12, 'x');
    for (char& c : suffix) c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return directory + ".vendix-" + suffix + ".tmp";
}

// Removes a temporary file that did not take its place, keeping the error
// code of the call that failed. CopyFileA copies the read-only attribute too.
void discard(const std::string& temporary)
{
    const DWORD code = ::GetLastError();
    ::SetFileAttributesA(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(temporary.c_str());
    ::SetLastError(code);
}

bool writeAll(HANDLE file, const std::string& content)
{
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return false;
        data += written;
        left -= written;
    }
    return true;
}

// Writes `content` straight into the file opened with `access` and `disposition`.
bool writeThrough(const std::string& path, const std::string& content, DWORD access, DWORD disposition)
{
    Handle file{::CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr)};
    if (!file.valid()) return failWithLastError();
    if (!writeAll(file.get(), content)) return failWithLastError();
    return file.close() || failWithLastError();
}

bool writeInPlace(const std::string& path, const std::string& content)
{
    return writeThrough(path, content, GENERIC_WRITE, CREATE_ALWAYS);
}

// A read-only file is never replaced. The rename that puts a new file in its
// place would not ask on every system, so this asks first.
bool isReadOnlyFile(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void fillEntry(const WIN32_FIND_DATAA& data, FindEntry& entry)
{
    entry.name = data.cFileName;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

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

namespace {

// The file a link at `path` finally leads to, as the system names it; the
// path itself where it leads to no file or cannot be asked.
std::string finalPath(const std::string& path)
{
    const Handle file{::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid()) return path;
    std::string final(MAX_PATH, '\0');
    DWORD length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= final.size()) return path;
    final.resize(length);
    // "\\?\C:\..." where a plain path says the same.
    if (final.starts_with("\\\\?\\") && final.size() < MAX_PATH + 4 && final.compare(4, 4, "UNC\\") != 0)
        final.erase(0, 4);
    return final;
}

// Each file's next piece, read whole unless the file ends first.
bool readPiece(HANDLE file, char* buffer, DWORD size, DWORD& got)
{
    got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer + got, size - got, &read, nullptr)) return false;
        if (read == 0) break;
        got += read;
    }
    return true;
}

bool sameBytes(HANDLE a, HANDLE b, std::uint64_t size)
{
    static constexpr DWORD kChunk = 256 << 10;
    // Each thread that compares keeps its own room.
    thread_local const std::unique_ptr<char[]> room(new char[2 * kChunk]);
    for (std::uint64_t offset = 0; offset < size;) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(kChunk, size - offset));
        DWORD gotA = 0, gotB = 0;
        if (!readPiece(a, room.get(), want, gotA) || !readPiece(b, room.get() + kChunk, want, gotB)) return false;
        if (gotA != want || gotB != want || std::memcmp(room.get(), room.get() + kChunk, want) != 0) return false;
        offset += want;
    }
    return true;
}

Handle openForComparing(const std::string& path)
{
    return Handle{::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
}

// One copy, decided as a preview decides, then CopyFileA into a temporary
// file beside its destination and the move over it; with `compare`, a
// destination that already holds the copy is left alone, read-only or not.
bool copyOne(const std::string& source, std::string destination, bool failIfExists, bool compare)
{
    const std::string directory = directoryOf(destination);
    Look dirLook;
    dirLook.kind = EntryKind::Directory;
    if (!directory.empty()) dirLook = lookAt(directory.substr(0, directory.size() - 1), true);
    const Look sourceLook = lookAt(source, true);
    bool throughLink = false;
    const Look destinationLook = win32::destinationAt(destination, throughLink);
    const std::uint32_t code = foreseenCopyFailure(sourceLook, destinationLook, dirLook, failIfExists);
    if (compare && mayBeUnchanged(sourceLook, destinationLook, failIfExists) && win32::holdsCopyOf(source, destination))
        return true;
    if (code != 0) return fail(code);
    // A link to a file is written through: the new file goes beside the one it leads to.
    if (throughLink) destination = finalPath(destination);
    const std::string temporaryDirectory = directoryOf(destination);
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = temporaryNameIn(temporaryDirectory);
        if (::CopyFileA(source.c_str(), temporary.c_str(), TRUE)) break;
        const DWORD code = ::GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) return fail(code);
    }
    const DWORD flags = failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (!::MoveFileExA(temporary.c_str(), destination.c_str(), flags)) {
        const DWORD code = ::GetLastError();
        discard(temporary);
        return fail(code);
    }
    return true;
}

}  // namespace

namespace win32 {

bool holdsCopyOf(const std::string& source, const std::string& destination)
{
    const Handle from = openForComparing(source), to = openForComparing(destination);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!from.valid() || !to.valid() || ::GetFileType(from.get()) != FILE_TYPE_DISK ||
        ::GetFileType(to.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(from.get(), &a) ||
        !::GetFileInformationByHandle(to.get(), &b))
        return false;
    if (((a.dwFileAttributes | b.dwFileAttributes) & FILE_ATTRIBUTE_DIRECTORY) ||
        ((a.dwFileAttributes ^ b.dwFileAttributes) & FILE_ATTRIBUTE_READONLY) ||
        a.nFileSizeHigh != b.nFileSizeHigh || a.nFileSizeLow != b.nFileSizeLow ||
        ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) != 0)
        return false;
    if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
        a.nFileIndexLow == b.nFileIndexLow)
        return true;
    return sameBytes(from.get(), to.get(), (std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow);
}

}  // namespace win32

// Windows copies in one step (CopyFileA and a rename): a prepare notes what
// to copy and the commit does all of it, in the caller's order.
struct PreparedCopy::State {
    std::string source;
    std::string destination;
    bool failIfExists = false;
    bool compare = true;
};

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;
bool PreparedCopy::ok() const { return state != nullptr; }
std::uint32_t PreparedCopy::error() const { return state ? 0 : ERROR_INVALID_PARAMETER; }
std::uint64_t PreparedCopy::bytes() const { return 0; }

// Paths go to the system whole: links are followed as Windows follows them.
struct CopySession::State {
    std::string sourceDir;
    std::string destinationDir;
};

CopySession::CopySession(const std::string& sourceDir, const std::string& destinationDir)
    : state_(std::make_unique<State>(State{sourceDir, destinationDir}))
{
}

CopySession::~CopySession() = default;

std::size_t CopySession::maxInFlight() const { return 1; }

PreparedCopy CopySession::prepare(const std::string& sourceEntry, const std::string& destinationEntry,
                                  bool failIfExists, bool compare)
{
    PreparedCopy copy;
    copy.state = std::make_unique<PreparedCopy::State>(PreparedCopy::State{
        win32::joinedPath(state_->sourceDir, sourceEntry), win32::joinedPath(state_->destinationDir, destinationEntry),
        failIfExists, compare});
    return copy;
}

void CopySession::startWriting(PreparedCopy&) {}
void CopySession::flush(PreparedCopy* const*, std::size_t) {}

bool CopySession::createDirectory(const std::string& entry)
{
    if (entry.empty()) return true;  // the directory itself, which start-up found: never made
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    const std::string parent = directoryOf(path);
    const Look parentLook = parent.empty() ? lookAt(".", true) : lookAt(parent.substr(0, parent.size() - 1), true);
    if (const std::uint32_t code = foreseenDirectoryFailure(parentLook)) return fail(code);
    if (lookAt(path, false).kind != EntryKind::Missing) return true;
    return platform::createDirectory(path);
}

bool CopySession::commit(PreparedCopy& copy)
{
    if (!copy.state) return fail(ERROR_INVALID_PARAMETER);
    return copyOne(copy.state->source, copy.state->destination, copy.state->failIfExists, copy.state->compare);
}

bool CopySession::flushDirectories() { return true; }

bool CopySession::deleteFile(const std::string& entry)
{
    const std::string path = win32::joinedPath(state_->destinationDir, entry);
    const Look look = lookAt(path, false);
    if (look.kind == EntryKind::Missing) return fail(look.code ? look.code : ERROR_FILE_NOT_FOUND);
    if (deleteRefused(look)) return fail(ERROR_ACCESS_DENIED);
    return platform::deleteFile(path);
}

bool copyFile(const std::string& source, const std::string& destination, bool failIfExists)
{
    return copyOne(source, destination, failIfExists, true);
}

bool deleteFile(const std::string& path)
{
    return ::DeleteFileA(path.c_str()) || failWithLastError();
}

CopyFailure copyFailureOf(std::uint32_t code)
{
    switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return CopyFailure::DestinationExists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return CopyFailure::NotFound;
    case ERROR_ACCESS_DENIED: return CopyFailure::AccessDenied;
    default: return CopyFailure::Other;
    }
}

std::size_t processorsAvailable()
{
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    std::size_t count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
}

bool outOfRoom(std::uint32_t code)
{
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_TOO_MANY_OPEN_FILES ||
           code == ERROR_NOT_ENOUGH_MEMORY;
}

FileReader::~FileReader()
{
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::open(const std::string& path)
{
    // Opening a pipe or a device does not wait; reading one could, so only a
    // file on a disk is kept open.
    Handle file{::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!file.valid()) return failWithLastError();
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_INVALID_PARAMETER);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
    return true;
}

bool FileReader::next(char* buffer, std::size_t capacity, Piece& piece)
{
    piece = {};
    if (handle_ == -1 || ended_) return false;
    DWORD read = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, asked, &read, nullptr)) return failWithLastError();
    ended_ = read == 0;
    piece.size = read;
    return read > 0;
}

bool replaceFile(const std::string& path, const std::string& content)
{
    if (holdsBytes(path, content)) return true;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return writeInPlace(path, content);
    if (isReadOnlyFile(attributes)) return fail(ERROR_ACCESS_DENIED);

    const std::string directory = directoryOf(path);
    std::string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporaryNameIn(directory);
        created =
            ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD code = ::GetLastError();
        if (created == INVALID_HANDLE_VALUE &&
            ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100))
            return fail(code);
    }
    Handle file{created};
    if (!writeAll(file.get(), content) || !::FlushFileBuffers(file.get()) || !file.close() ||
        !::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        file.close();
        discard(temporary);
        return fail(code);
    }
    return true;
}

bool appendFile(const std::string& path, const std::string& content)
{
    return writeThrough(path, content, FILE_APPEND_DATA, OPEN_ALWAYS);
}

std::size_t moduleFileName(char* buffer, std::size_t size)
{
    // Asked with room to spare, so that a long path is cut here, to the
    // caller's size and without a terminator, as the contract says.
    static constexpr DWORD kLongPath = 32768;
    std::string path(kLongPath, '\0');
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), kLongPath);
    if (length == 0 || length >= kLongPath) {
        failWithLastError();
        return 0;
    }
    const std::size_t copied = std::min<std::size_t>(length, size);
    std::copy_n(path.data(), copied, buffer);
    if (copied < size) buffer[copied] = '\0';
    return copied;
}

std::uint32_t lastError()
{
    return g_lastError;
}

void setLastError(std::uint32_t code)
{
    g_lastError = code;
    ::SetLastError(code);
}

bool errorText(std::uint32_t code, std::string& text)
{
    char* message = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<char*>(&message), 0, nullptr);
    // The system may deliver a buffer also when it reports failure: it is freed either way.
    const bool found = length != 0 && message;
    if (found) text.assign(message, length);
    if (message) ::LocalFree(message);
    return found;
}

} // namespace platform

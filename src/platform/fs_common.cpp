// The parts of fs.h and keep.h that need nothing but them: the same on every system.

#include "platform/fs.h"
#include "platform/keep.h"

#include <algorithm>

namespace platform {

bool CopySession::deleteFile(const std::string& entry)
{
    PreparedDelete del = prepareDelete(entry);
    return commitDelete(del);
}

bool holdsBytes(const std::string& path, const std::string& content)
{
    // The reader opens nothing but a regular file, through links.
    FileReader reader;
    if (!reader.open(path)) return false;
    // One byte of room more than the content: a file that is longer shows.
    std::string piece(content.size() + 1, '\0');
    std::size_t at = 0;
    for (FileReader::Piece read; reader.next(piece.data(), piece.size(), read);) {
        const std::size_t size = read.zeros ? static_cast<std::size_t>(std::min<std::uint64_t>(read.zeros, piece.size()))
                                            : read.size;
        if (at + size > content.size()) return false;
        const bool same = read.zeros ? std::all_of(content.begin() + static_cast<std::ptrdiff_t>(at),
                                                   content.begin() + static_cast<std::ptrdiff_t>(at + size),
                                                   [](char c) { return c == '\0'; })
                                     : content.compare(at, size, piece, 0, size) == 0;
        if (!same) return false;
        at += size;
    }
    return at == content.size();
}

bool sameFile(const FileFacts& a, const FileFacts& b)
{
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified;
}

bool looksLike(const FileFacts& a, const FileFacts& b)
{
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified && a.mode == b.mode;
}

ContentPieces wholeContent(const std::string& content)
{
    return [&content](std::size_t n, std::string_view& piece) {
        piece = content;
        return n == 0;
    };
}

}  // namespace platform

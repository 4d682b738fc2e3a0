/*
 * Packs texts into shared blocks without terminators, so callers must keep each length themselves.
 */
#include "util/text_arena.h"

#include <cstring>

const char* TextArena::keep(std::string_view first, std::string_view second)
{
    const std::size_t size = first.size() + second.size();
    char* at = nullptr;
    if (size > kBlock / 4) {
        // A long one gets a block of its own, and the block being filled stays.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        at = blocks_.back().get();
    } else {
        // What is left of the old block, under 16 KiB, is given up.
        if (size > left_) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            next_ = blocks_.back().get();
            left_ = kBlock;
        }
        at = next_;
        next_ += size;
        left_ -= size;
    }
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!first.empty()) std::memcpy(at, first.data(), first.size());
    if (!second.empty()) std::memcpy(at + first.size(), second.data(), second.size());
    return at;
}

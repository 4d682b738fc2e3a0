#pragma once
// Many small texts kept side by side in large blocks, each where it was put
// for the arena's life: an install of a million files keeps a line for each,
// which as strings of their own cost a header and an allocation apiece.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

class TextArena {
public:
    // `first` then `second`, one after the other; where they start.
    const char* keep(std::string_view first, std::string_view second = {});

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

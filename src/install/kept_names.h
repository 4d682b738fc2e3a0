#pragma once
// The store's names for kept files.

#include "platform/keep.h"

#include <string>

// The name a file at `path` (as the engine reaches it) with `facts` is kept
// under: the same for the same path, size and time, so that a file switched
// away from and back to meets its own kept copy.
std::string keptFileName(const std::string& path, const platform::FileFacts& facts);

#pragma once
// The store's names for kept files.

#include "platform/keep.h"

#include <string>
#include <vector>

// The name a file at `path` (as the engine reaches it) with `facts` is kept
// under: the same for the same path, size and time, so that a file switched
// away from and back to meets its own kept copy.
std::string keptFileName(const std::string& path, const platform::FileFacts& facts);

// The names a file at `path` with `facts` may be kept under, to try in
// order: its own name, then ".1" to ".7" for other contents kept under the
// same path, size and time, then one made unique by this process and the
// file's inode; each in its directory of the store `inDirectories`.
std::vector<std::string> keptFileNames(const std::string& path, const platform::FileFacts& facts, bool inDirectories);

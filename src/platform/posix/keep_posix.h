#pragma once
// What the copy engine and an undo share of the way back on POSIX.

#include "platform/keep.h"

#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform::posix {

FileFacts factsOf(const struct stat& st);

// Keeps `name` in `dir` (described by `st`; `held` open on it, or -1) as
// `kept` in `store`: linked where `mayLink` and the system allows, else its
// content copied. 0 or the errno.
int keepInto(int store, const std::string& kept, int dir, const std::string& name, int held, const struct stat& st,
             bool mayLink);

// How the store's `kept` stands for `name` in `dir` (described by `st`;
// `held` open on it, or -1): the same file shared only where `mayShare`. 0
// or the errno.
int storeHolds(int store, const std::string& kept, int dir, const std::string& name, int held, const struct stat& st,
               bool mayShare, InStore& found);

// Makes the directory of the store that the kept name `kept` is in; 0 or the errno.
int makeStoreDirectoryFor(int store, const std::string& kept);

}  // namespace platform::posix

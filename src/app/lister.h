#pragma once
// Lists one directory, and on request the tree below it, into a list of paths.

#include <string>
#include <vector>

enum ListFlags : unsigned {
    LIST_DIRS = 1,     // append each directory found
    LIST_RECURSE = 2,  // descend into each directory found
    LIST_FILES = 4,    // append each entry that is not a directory
};

// Appends `dir` followed by each wanted entry's name, in the system's order,
// depth first. Names beginning with a dot are never listed or entered, nor is
// a directory reached through a link, so a descent cannot loop. `pattern`
// null means "*.*", which matches every name.
void listDirectory(const std::string& dir, const char* pattern, std::vector<std::string>& list, unsigned flags);

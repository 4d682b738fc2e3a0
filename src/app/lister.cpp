#include "app/lister.h"

#include "platform/fs.h"
#include "util/paths.h"

void listDirectory(const std::string& dir, const char* pattern, std::vector<std::string>& list, unsigned flags)
{
    std::string searchText = dir + "\\" + (pattern ? pattern : "*.*");
    normalizePath(searchText);

    platform::DirectorySearch search;
    platform::FindEntry entry;
    for (bool found = search.findFirst(searchText, entry); found; found = search.findNext(entry)) {
        if (entry.name.starts_with('.')) continue;
        if (!entry.isDirectory) {
            if (flags & LIST_FILES) list.push_back(dir + entry.name);
            continue;
        }
        if (flags & LIST_DIRS) list.push_back(dir + entry.name);
        if ((flags & LIST_RECURSE) && !entry.isLink) {
            std::string prefix = dir + "\\" + entry.name + "\\";
            normalizePath(prefix);
            listDirectory(prefix, pattern, list, flags);
        }
    }
}

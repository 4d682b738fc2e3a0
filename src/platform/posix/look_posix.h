#pragma once
// Looks at an entry of an open directory: what a Looker answers and what the
// copy engine decides by, made once for both.

#include "platform/look.h"
#include "platform/posix/walk.h"

#include <string>

#include <sys/stat.h>

namespace platform::posix {

Look missing(int code);
Look lookOf(const struct stat& st);

// `name` in `dir` ("" for `dir` itself), through links or not.
Look lookIn(int dir, const std::string& name, bool followLinks, bool root);

// What a copy to `name` in `dir` meets: through a link to a regular file, or
// else the entry itself. Where a link is written through, `through` (when
// given) receives the file it leads to.
Look destinationIn(int dir, const std::string& name, bool root, Reached* through);

}  // namespace platform::posix

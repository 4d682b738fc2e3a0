#pragma once
// Letting go of the files that given-back files replaced.

#include "platform/posix/descriptors.h"

#include <vector>

namespace platform::posix {

// Closes every descriptor of `held`: with `apart`, many of them in a process
// of their own that outlives this one (nobody waits for their blocks to be
// freed), else on a few threads.
void letGoOf(std::vector<Fd>& held, bool apart);

}  // namespace platform::posix

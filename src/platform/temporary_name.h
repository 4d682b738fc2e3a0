#pragma once
// The name a copy's temporary file has beside its destination, the same on
// every platform, so that a leftover of a killed run is found by its name
// alone and nothing of another name is ever taken for one.

#include <string>

namespace platform {

// Installs writing one file at once each take a slot of their own.
constexpr int kTemporarySlots = 100;

// The name the temporary of `name` has in slot `slot` of its directory:
// ".vendix-NAME.SLOT.tmp", with a hash in place of a name too long to carry.
// Only these names are ever removed, and only the destination's own.
std::string temporaryName(const std::string& name, int slot);

}  // namespace platform

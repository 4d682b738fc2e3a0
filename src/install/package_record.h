#pragma once
// The package record: which profile was installed, for the scripts that ran us.

#include "app/profiles.h"

#include <ios>
#include <string>

// "[PACKAGE]", "NAME=" with the display name, "DIR=" with the profile's
// directory as the catalogue holds it; LF line ends.
std::string composePackageRecord(const Profile& profile);

// Writes a whole text; in text mode (no std::ios::binary) each LF becomes
// CR LF. Without std::ios::app an existing file is replaced only once the new
// content is complete, so a failed write leaves it as it was. False when the
// path is empty or anything in opening, writing, flushing or closing fails.
bool writeTextFile(std::string path, std::string content, std::ios_base::openmode mode);

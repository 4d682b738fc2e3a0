#pragma once
// Writing the package record, which names the installed profile for the
// scripts that ran us; its content comes from app/profile_format.h.

#include <ios>
#include <string>

// Writes a whole text; in text mode (no std::ios::binary) each LF becomes
// CR LF. Without std::ios::app an existing file is replaced only once the new
// content is complete, so a failed write leaves it as it was. False when the
// path is empty or anything in opening, writing, flushing or closing fails.
bool writeTextFile(std::string path, std::string content, std::ios_base::openmode mode);

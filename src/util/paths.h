#pragma once
// Stateless operations on path text. The separator is the backslash.

#include <string>

// Cleans the separators of a path built by joining pieces: slashes become
// backslashes, each run of n backslashes becomes ceil(n/3), and a leading
// run of two or more (a UNC prefix) keeps one more.
void normalizePath(std::string& path);

// True when a file or directory exists under the exact text; an empty text is
// never asked about.
bool pathExists(const std::string& path);

// Cuts at the last backslash. Without one, both outputs keep what they held;
// with nothing after it, `file` keeps what it held.
void splitPath(const std::string& path, std::string& dir, std::string& file);

// The running executable's full path; empty when the system cannot tell.
std::string moduleFileName();

// The executable's file name without its directory and ".exe": the caption of
// every message box.
std::string programTitle();

// What programTitle makes of one module path.
std::string titleFromModulePath(const std::string& path);

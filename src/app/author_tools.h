#pragma once
// vendix --check and vendix --preview, for the people who write profiles.
// Both read what start-up reads and judge entries as the install would,
// change nothing, write to standard output and never start the toolkit.
// Each returns the exit status.

#include <string>

// What --check and --preview return.
enum ReportStatus : int {
    EXIT_NO_ERROR_FORESEEN = 0,  // --check found no error; --preview foresees a complete install
    EXIT_ERROR_FORESEEN = 1,     // --check found an error; --preview foresees a stop
    EXIT_BAD_REQUEST = 2,        // either could not start: the command line, a directory, no such profile
};

// Every finding about a profiles root, one line each, "PATH:LINE: error|
// warning|note: TEXT", then a summary; judged also against `targetDir` when
// it is not null.
int checkProfiles(const std::string& profilesRoot, const std::string* targetDir);

// What an install of the profile whose directory is named `profileDir` would
// do to `targetDir`, step by step, then the record it would write (to
// `recordFile`, when not null, which it may hold already), then one line
// that counts the steps of each kind.
int previewInstall(const std::string& profilesRoot, const std::string& targetDir, const std::string& profileDir,
                   const std::string* recordFile);

// The text a failed step's error box would show, on one line.
std::string failureText(unsigned code);

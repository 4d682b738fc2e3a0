#pragma once
// The way back's text: one level per install ("vendix-level 1", its header
// lines, a tab-separated line per step, "end"), or the journal of a running
// one ("vendix-journal 1", no end), as pure functions on the bytes.

#include "platform/keep.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct WayBackStep {
    enum class Kind { Replace, Create, Delete, Directory, Record };
    Kind kind = Kind::Create;
    std::string path;  // beneath the target; Record: the record file's full path
    std::string kept;  // the kept file's name, "" where none was kept
    platform::FileFacts before, after;
};

struct Level {
    std::uint64_t number = 0;
    std::int64_t time = 0;  // seconds since 1970
    std::string profileName, profileDir, recordFile;
    bool interrupted = false;           // read from the journal of an install that never ended
    std::vector<std::string> problems;  // why something was not kept
    std::vector<WayBackStep> steps;
};

std::string formatLevel(const Level& level, bool journal);
bool parseLevel(const std::string& text, Level& level);

// Each path once: what it was before the first step and after the last
// (the steps of levels merged, or a file a list names twice).
std::vector<WayBackStep> nettedSteps(const std::vector<WayBackStep>& steps);

// The header lines of `level`, its steps apart.
std::string levelHeader(const Level& level, bool journal);
// One step's line, as the journal and the level write it.
std::string stepLine(const WayBackStep& step);
// A finished level's last line.
std::string_view levelEndLine();
// The size of `text` in a level, its %, tabs and line ends escaped.
std::uint64_t escapedSize(const std::string& text);
// `text` as a level's field holds it.
std::string escapedField(const std::string& text);

// Adds one to `named` for each kept name a step of `text` names (also where
// the step's facts cannot be read); false where `text` is no level.
bool countKeptNames(std::string_view text, std::unordered_map<std::string, int>& named);

// A journal holding less than its first line: its install was killed before
// it kept anything.
bool journalCutShortAtItsStart(const std::string& text);

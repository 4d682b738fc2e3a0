// The level's and the journal's text, written and read.

#include "install/level_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

constexpr char kLevelHeader[] = "vendix-level 1";
constexpr char kJournalHeader[] = "vendix-journal 1";
constexpr char kLevelEnd[] = "end";  // a level's last line: a journal has none

// Tabs and line ends separate the fields: they never appear inside one.
void appendEscaped(std::string& out, const std::string& text)
{
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            constexpr char kDigits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned byte = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of `line` as views into it, up to N: their number, or N + 1
// where there are more. A level is read field by field, with no copies.
template <std::size_t N>
std::size_t splitInto(std::string_view line, char separator, std::array<std::string_view, N>& out)
{
    std::size_t count = 0, from = 0;
    for (;;) {
        if (count == N) return N + 1;
        const std::size_t at = line.find(separator, from);
        out[count++] = line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (at == std::string_view::npos) return count;
        from = at + 1;
    }
}

// A number as strtoull reads its digits; 0 where there are none.
template <typename T>
T numberIn(std::string_view text, int base = 10)
{
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

char kindLetter(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::File: return 'f';
    case platform::EntryKind::Directory: return 'd';
    case platform::EntryKind::Other: return 'o';
    case platform::EntryKind::Missing: break;
    }
    return '-';
}

// kind:device:inode:size:modified:mode(octal):owner:group; each step of an
// install formats two, on the pool's threads.
void appendFacts(std::string& text, const platform::FileFacts& f)
{
    if (f.kind == platform::EntryKind::Missing) {
        text += '-';
        return;
    }
    text += kindLetter(f.kind);
    const auto field = [&](auto value, int base = 10) {
        char digits[24];  // a 64-bit number's 20 digits and its sign
        text += ':';
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
    };
    field(f.device);
    field(f.inode);
    field(f.size);
    field(f.modified);
    field(f.mode, 8);
    field(f.owner);
    field(f.group);
}

bool parseFacts(std::string_view text, platform::FileFacts& f)
{
    f = platform::FileFacts{};
    if (text == "-") return true;
    std::array<std::string_view, 8> parts;
    if (splitInto(text, ':', parts) != parts.size() || parts[0].size() != 1) return false;
    switch (parts[0][0]) {
    case 'f': f.kind = platform::EntryKind::File; break;
    case 'd': f.kind = platform::EntryKind::Directory; break;
    case 'o': f.kind = platform::EntryKind::Other; break;
    default: return false;
    }
    f.device = numberIn<std::uint64_t>(parts[1]);
    f.inode = numberIn<std::uint64_t>(parts[2]);
    f.size = numberIn<std::uint64_t>(parts[3]);
    f.modified = numberIn<std::int64_t>(parts[4]);
    f.mode = numberIn<std::uint32_t>(parts[5], 8);
    f.owner = numberIn<std::uint32_t>(parts[6]);
    f.group = numberIn<std::uint32_t>(parts[7]);
    return true;
}

constexpr const char* kKindWords[] = {"replace", "create", "delete", "mkdir", "record"};

// Into one buffer: an install formats a line for each file it changes.
void appendStepLine(std::string& out, const WayBackStep& step)
{
    out += kKindWords[static_cast<int>(step.kind)];
    out += '\t';
    appendEscaped(out, step.path);
    out += '\t';
    if (step.kept.empty()) out += '-';
    else appendEscaped(out, step.kept);
    out += '\t';
    appendFacts(out, step.before);
    out += '\t';
    appendFacts(out, step.after);
    out += '\n';
}

// Formatted in room to spare and copied at its size: an install holds each
// line until its end.
std::string formattedStepLine(const WayBackStep& step)
{
    std::string line;
    line.reserve(256);
    appendStepLine(line, step);
    return std::string(line);
}

std::string header(const Level& level, bool journal)
{
    std::string text = std::string(journal ? kJournalHeader : kLevelHeader) + "\n";
    text += "time " + std::to_string(level.time) + "\n";
    text += "profile " + escaped(level.profileName) + "\n";
    text += "profile-dir " + escaped(level.profileDir) + "\n";
    if (!level.recordFile.empty()) text += "record " + escaped(level.recordFile) + "\n";
    for (const std::string& problem : level.problems) text += "problem " + escaped(problem) + "\n";
    return text;
}

// Walks a level's lines: `step` gets the fields of each step line, `other`
// the key and the escaped value of each other line. False where the text is
// no level: another header, or neither an end nor a journal's.
template <typename Step, typename Other>
bool walkLevel(std::string_view all, bool& interrupted, Step step, Other other)
{
    interrupted = false;
    std::size_t from = 0;
    bool first = true, ended = false;
    while (from < all.size()) {
        std::size_t at = all.find('\n', from);
        // A journal's last line may be cut short by a kill: it is passed over.
        if (at == std::string_view::npos) break;
        const std::string_view line = all.substr(from, at - from);
        from = at + 1;
        if (first) {
            if (line == kJournalHeader) interrupted = true;
            else if (line != kLevelHeader) return false;
            first = false;
            continue;
        }
        if (line == kLevelEnd) {
            ended = true;
            break;
        }
        const std::size_t space = line.find(' ');
        const std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos && (space == std::string_view::npos || tab < space)) {
            std::array<std::string_view, 5> f;
            if (splitInto(line, '\t', f) != f.size()) continue;
            const auto word = std::find(std::begin(kKindWords), std::end(kKindWords), f[0]);
            if (word != std::end(kKindWords)) step(static_cast<WayBackStep::Kind>(word - std::begin(kKindWords)), f);
            continue;
        }
        other(line.substr(0, space), space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
    }
    return !first && (ended || interrupted);
}

}  // namespace

std::string levelHeader(const Level& level, bool journal) { return header(level, journal); }

std::string stepLine(const WayBackStep& step) { return formattedStepLine(step); }

std::string_view levelEndLine() { return "end\n"; }

std::uint64_t escapedSize(const std::string& text)
{
    std::uint64_t size = text.size();
    for (const char c : text)
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') size += 2;
    return size;
}

std::string escapedField(const std::string& text) { return escaped(text); }

bool countKeptNames(std::string_view text, std::unordered_map<std::string, int>& named)
{
    bool interrupted = false;
    const auto step = [&](WayBackStep::Kind, const std::array<std::string_view, 5>& f) {
        if (f[2] != "-") ++named[unescaped(f[2])];
    };
    return walkLevel(text, interrupted, step, [](std::string_view, std::string_view) {});
}

bool journalCutShortAtItsStart(const std::string& text)
{
    const std::string header = std::string(kJournalHeader) + "\n";
    return text.size() < header.size() && header.starts_with(text);
}

std::string formatLevel(const Level& level, bool journal)
{
    std::string text = header(level, journal);
    for (const WayBackStep& step : level.steps) appendStepLine(text, step);
    if (!journal) text += std::string(kLevelEnd) + "\n";
    return text;
}

bool parseLevel(const std::string& text, Level& level)
{
    level = Level{};
    level.steps.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    const auto step = [&](WayBackStep::Kind kind, const std::array<std::string_view, 5>& f) {
        WayBackStep s;
        s.kind = kind;
        if (!parseFacts(f[3], s.before) || !parseFacts(f[4], s.after)) return;
        s.path = unescaped(f[1]);
        if (f[2] != "-") s.kept = unescaped(f[2]);
        level.steps.push_back(std::move(s));
    };
    const auto other = [&](std::string_view key, std::string_view escapedValue) {
        const std::string value = unescaped(escapedValue);
        if (key == "time") level.time = numberIn<std::int64_t>(value);
        else if (key == "profile") level.profileName = value;
        else if (key == "profile-dir") level.profileDir = value;
        else if (key == "record") level.recordFile = value;
        else if (key == "problem") level.problems.push_back(value);
    };
    return walkLevel(text, level.interrupted, step, other);
}

std::vector<WayBackStep> nettedSteps(const std::vector<WayBackStep>& steps)
{
    std::vector<WayBackStep> out;
    std::unordered_map<std::string, std::size_t> at;  // kind Record apart: its path is no entry
    for (const WayBackStep& step : steps) {
        const std::string key = (step.kind == WayBackStep::Kind::Record ? "r" : "e") + step.path;
        const auto found = at.find(key);
        if (found == at.end()) {
            at.emplace(key, out.size());
            out.push_back(step);
            continue;
        }
        WayBackStep& net = out[found->second];
        if (net.kind == WayBackStep::Kind::Directory || net.kind == WayBackStep::Kind::Record) {
            net.after = step.after;
            continue;
        }
        net.after = step.after;
        const bool was = net.before.kind != platform::EntryKind::Missing;
        const bool is = net.after.kind != platform::EntryKind::Missing;
        net.kind = was && is ? WayBackStep::Kind::Replace
                   : was     ? WayBackStep::Kind::Delete
                             : WayBackStep::Kind::Create;
    }
    // Made and then deleted again: nothing to undo.
    std::erase_if(out, [](const WayBackStep& s) {
        return s.kind == WayBackStep::Kind::Create && s.after.kind == platform::EntryKind::Missing;
    });
    return out;
}

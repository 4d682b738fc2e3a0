#include "app/profiles.h"

#include "app/lister.h"
#include "app/profile_format.h"
#include "platform/fs.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

constexpr char kEndOfFile = '\x1A';  // Ctrl-Z ends a file read in text mode

unsigned char foldCase(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

constexpr std::size_t kMaxLine = 1 << 20;  // no real path or name comes near it
constexpr std::size_t kPieceSize = 64 << 10;

// The lines of a config file as its bytes arrive, in pieces. Only a line that
// can become a record is held, and that only up to kMaxLine: a line that
// begins with anything else is passed over without being stored. A listener
// also gets the first bytes of an ignored line that may have been meant.
class ConfigLines {
public:
    ConfigLines(Profile& profile, ConfigListener* listener) : profile_(profile), listener_(listener) {}

    bool tooLong() const { return tooLong_; }
    std::size_t lineNumber() const { return lineNumber_; }

    void add(std::string_view bytes)
    {
        while (!bytes.empty() && !tooLong_) {
            const auto end = bytes.find('\n');
            const std::string_view part = bytes.substr(0, end);
            if (listener_ && lineNumber_ == 1 && !firstLineHasCr_) firstLineHasCr_ = part.find('\r') != part.npos;
            if (state_ == State::LineStart && !part.empty()) state_ = stateFor(part.front());
            if (state_ == State::Watched) watch(part);
            if (end == std::string_view::npos) {
                if (state_ == State::Kept) append(part);
                return;
            }
            if (state_ == State::Kept) endKeptLine(part, true);
            if (tooLong_) return;
            if (state_ == State::Watched) endWatchedLine();
            state_ = State::LineStart;
            ++lineNumber_;
            bytes.remove_prefix(end + 1);
        }
    }

    // Zero bytes that were never read: passed over at once unless a kept line
    // holds them.
    void addZeros(std::uint64_t count)
    {
        if (count == 0) return;
        if (state_ == State::LineStart) state_ = State::Ignored;  // a NUL is no marker
        if (state_ != State::Kept || tooLong_) return;
        if (count > kMaxLine + 1 - line_.size()) {
            tooLong_ = true;
            return;
        }
        line_.append(static_cast<std::size_t>(count), '\0');
    }

    // A last line without a line end counts too.
    void finish()
    {
        if (state_ == State::Kept && !tooLong_) endKeptLine({}, false);
        if (state_ == State::Watched) endWatchedLine();
        // A line cut short as too long may yet have had its LF.
        if (firstLineHasCr_ && lineNumber_ == 1 && !tooLong_) listener_->carriageReturnsOnly();
    }

private:
    enum class State { LineStart, Kept, Ignored, Watched };
    static constexpr std::size_t kWatchedBytes = 64;

    State stateFor(char first) const
    {
        if (recordKind(first).has_value()) return State::Kept;
        if (listener_ && (first == ' ' || first == '\t' || first == '\xEF')) return State::Watched;
        return State::Ignored;
    }

    void watch(std::string_view part)
    {
        watched_.append(part.substr(0, kWatchedBytes - std::min(kWatchedBytes, watched_.size())));
    }

    void endWatchedLine()
    {
        listener_->ignoredLine(lineNumber_, watched_);
        watched_.clear();
    }

    // One byte over the limit may wait for the LF: a CR before it is no part of the line.
    void append(std::string_view part)
    {
        if (part.size() > kMaxLine + 1 - line_.size()) {
            tooLong_ = true;
            return;
        }
        line_.append(part);
    }

    // `last` is the line's end; a line that began in an earlier piece waits in
    // line_, one that did not is taken where it stands.
    void endKeptLine(std::string_view last, bool byLineFeed)
    {
        std::string_view line = last;
        if (!line_.empty()) {
            append(last);
            line = line_;
        }
        if (byLineFeed && line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > kMaxLine) tooLong_ = true;
        if (!tooLong_) {
            applyConfigLine(line, profile_);
            if (listener_ && line.size() >= 2) listener_->recordLine(lineNumber_, *recordKind(line.front()));
        }
        line_.clear();
    }

    Profile& profile_;
    ConfigListener* listener_;
    std::string line_;
    std::string watched_;
    std::size_t lineNumber_ = 1;
    State state_ = State::LineStart;
    bool tooLong_ = false;
    bool firstLineHasCr_ = false;  // looked for only with a listener
};

// Text-mode reading: a Ctrl-Z ends the file, a CR directly before an LF belongs
// to the line end, and a last line without a line end still counts.
ConfigRead readConfig(const std::string& path, Profile& profile, ConfigListener* listener, std::size_t& tooLongLine)
{
    platform::FileReader file;
    if (!file.open(path)) return ConfigRead::NotOpened;
    ConfigLines lines{profile, listener};
    char buffer[kPieceSize];
    platform::FileReader::Piece piece;
    // A read error ends the file where it struck.
    while (!lines.tooLong() && file.next(buffer, sizeof buffer, piece)) {
        if (piece.zeros != 0) {
            lines.addZeros(piece.zeros);
            continue;
        }
        const std::string_view bytes{buffer, piece.size};
        const auto end = bytes.find(kEndOfFile);
        lines.add(bytes.substr(0, end));
        if (end != std::string_view::npos) break;
    }
    lines.finish();
    if (!lines.tooLong()) return ConfigRead::Read;
    profile = Profile{};  // as a file that cannot be read
    tooLongLine = lines.lineNumber();
    return ConfigRead::TooLong;
}

}  // namespace

int compareNoCase(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    // Equal bytes fold alike: the shared start of two paths (their root) is passed over quickly.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()).first - a.begin());
    for (std::size_t i = same; i < common; ++i) {
        const unsigned char x = foldCase(a[i]);
        const unsigned char y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A stable sort with this comparison gives exactly the order of an exchange
// sort that swaps only neighbours comparing greater, without its square cost.
void sortProfileDirs(std::vector<std::string>& profileDirs)
{
    std::stable_sort(profileDirs.begin(), profileDirs.end(),
                     [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
}

void readProfileConfig(const std::string& path, Profile& profile)
{
    std::size_t tooLongLine = 0;
    readConfig(path, profile, nullptr, tooLongLine);
}

ConfigRead readProfileConfig(const std::string& path, Profile& profile, ConfigListener& listener,
                             std::size_t& tooLongLine)
{
    return readConfig(path, profile, &listener, tooLongLine);
}

// A backslash is always a separator to the program, so such a name cannot be
// reached on a system that allows it in names; a CR or LF would break the
// record's lines.
bool isAddressableName(std::string_view name) { return name.find_first_of("\\\r\n") == std::string_view::npos; }

std::string profilesPrefix(const std::string& profilesRoot)
{
    std::string root = profilesRoot;
    if (!root.empty() && !root.ends_with('\\')) root += '\\';
    return root;
}

std::vector<std::string> listProfileDirs(const std::string& prefix)
{
    std::vector<std::string> profileDirs;
    listDirectory(prefix, "*.*", profileDirs, LIST_DIRS);
    sortProfileDirs(profileDirs);
    return profileDirs;
}

void loadProfiles(const std::string& profilesRoot, std::vector<Profile>& profiles)
{
    const std::string root = profilesPrefix(profilesRoot);
    for (std::string& entry : listProfileDirs(root)) {
        if (!isAddressableName(std::string_view(entry).substr(root.size()))) continue;
        Profile profile;
        readProfileConfig(configFilePath(entry), profile);
        if (profile.name.empty()) continue;
        profile.dir = std::move(entry);
        profiles.push_back(std::move(profile));
    }
}

// Installs that meet files of odd kinds: a source that is no regular file
// fails at once and is reported, and the add pass passes over only the
// failures that profiles rely on.

#include "gui_support.h"

#include "platform/gui.h"

#include "../support/odd_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

namespace {

using namespace gui_support;
using testing_support::readFile;
using testing_support::WatchedFifo;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

TEST(OddSources, ASourceThatIsNoRegularFileFailsAtOnceAndIsReported)
{
    const struct {
        const char* what;
        std::string line;
        std::string box;
    } cases[] = {
        {"a FIFO to replace with", "+fifo", "err: 0x00000016 (22)- Invalid argument"},
        {"a FIFO to add", "*fifo", "err: 0x00000016 (22)- Invalid argument"},
        {"a link to a device, to add", "*zero", "err: 0x00000016 (22)- Invalid argument"},
        {"a directory to add", "*dir", "err: 0x00000015 (21)- Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gui::takeMessageBoxRecords();
        Fixture f;
        f.profile("odd", "=Odd\n+first.txt\n" + c.line + "\n*after.txt\n", {{"first.txt", "1"}, {"after.txt", "2"}});
        WatchedFifo fifo(f.root + "/odd/fifo");
        stdfs::create_symlink("/dev/zero", f.root + "/odd/zero");
        stdfs::create_directory(f.root + "/odd/dir");
        const std::string record = f.temp / "record.ini";

        gui::answerNextMessageBox(gui::IDOK);
        InstallerApp app;
        const bool shown = runApp(app, {f.root, f.target, record, "/packg=odd"}, [](QDialog*) {});
        const auto boxes = gui::takeMessageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].style, gui::MB_ICONERROR);
        EXPECT_TRUE(shown);  // a failed automatic install leaves the dialog up
        EXPECT_EQ(app.exitStatus(), EXIT_NOT_INSTALLED);
        EXPECT_EQ(readFile(f.target + "/first.txt"), "1");
        EXPECT_EQ(testing_support::entriesOf(f.target), std::vector<std::string>{"first.txt"});  // stopped there
        EXPECT_FALSE(stdfs::exists(record));
        EXPECT_FALSE(fifo.wasOpened());
    }
}

enum class Kind { None, File, Directory, Fifo, DanglingLink };

void make(Kind kind, const std::string& path, const std::string& bytes)
{
    switch (kind) {
    case Kind::None: break;
    case Kind::File: writeFile(path, bytes); break;
    case Kind::Directory: stdfs::create_directories(path); break;
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; break;
    case Kind::DanglingLink: stdfs::create_symlink(path + ".nowhere", path); break;
    }
}

bool isKind(Kind kind, const std::string& path, const std::string& bytes)
{
    const stdfs::file_status status = stdfs::symlink_status(path);
    switch (kind) {
    case Kind::None: return !stdfs::exists(status);
    case Kind::File: return stdfs::is_regular_file(status) && readFile(path) == bytes;
    case Kind::Directory: return stdfs::is_directory(status) && stdfs::is_empty(path);
    case Kind::Fifo: return stdfs::is_fifo(status);
    case Kind::DanglingLink: return stdfs::is_symlink(status);
    }
    return false;
}

// Where a file is there already, where a profile does not ship it, or (not
// shown here: root is never denied) where it may not be written.
TEST(OddSources, TheAddPassPassesOverWhatProfilesRelyOn)
{
    const struct {
        const char* what;
        std::string entry;
        Kind source, target;
    } cases[] = {
        {"a file is there", "entry", Kind::File, Kind::File},
        {"a directory is there", "entry", Kind::File, Kind::Directory},
        {"a FIFO is there", "entry", Kind::File, Kind::Fifo},
        {"a dangling link is there", "entry", Kind::File, Kind::DanglingLink},
        {"a FIFO source where a file is there", "entry", Kind::Fifo, Kind::File},
        {"the source is missing", "entry", Kind::None, Kind::None},
        {"a directory of the source is a file", "file.txt\\entry", Kind::None, Kind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gui::takeMessageBoxRecords();
        Fixture f;
        f.profile("quiet", "=Quiet\n*" + c.entry + "\n*after.txt\n", {{"file.txt", "f"}, {"after.txt", "2"}});
        std::string entry = c.entry;
        std::replace(entry.begin(), entry.end(), '\\', '/');
        std::optional<WatchedFifo> fifo;
        if (c.source == Kind::Fifo) fifo.emplace(f.root + "/quiet/" + entry);
        else make(c.source, f.root + "/quiet/" + entry, "new");
        make(c.target, f.target + "/" + entry, "mine");
        const std::string record = f.temp / "record.ini";

        InstallerApp app;
        const bool shown = runApp(app, {f.root, f.target, record, "/packg=quiet"}, [](QDialog*) {});
        EXPECT_TRUE(gui::takeMessageBoxRecords().empty());
        EXPECT_FALSE(shown);
        EXPECT_EQ(app.exitStatus(), EXIT_INSTALLED);
        EXPECT_TRUE(isKind(c.target, f.target + "/" + entry, "mine"));
        EXPECT_EQ(readFile(f.target + "/after.txt"), "2");  // the pass went on
        EXPECT_TRUE(stdfs::exists(record));
        if (fifo) {
            EXPECT_FALSE(fifo->wasOpened());
        }
    }
}

}  // namespace

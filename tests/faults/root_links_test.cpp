// What an install run as root follows and refuses among the symbolic links of
// the users whose directories it acts in, and that an ordinary user's run
// through the same links is left to the kernel's permissions.

#include "fault_support.h"

#include "../support/vendix_process.h"

#include "app/installer_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using fault_support::heldIn;
using fault_support::kSetpriv;
using fault_support::kStrace;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

// Each case gets a fresh World: a tree partly root's and partly uid 65534's, with the case's own
// config lines. One of three routes then runs the real executable on it: directly as root, through
// setpriv as nobody, or under strace with a link planted between staging and commit. Status,
// output and the files left are compared with the case's row, and rootdir must come out unchanged
// every time. A second test runs a preview and then an install over one tree and demands that they
// agree. Both tests hand files to other users, so they skip unless run as root.
constexpr uid_t kNobody = 65534;
// Rows run as root look for this text and failing rows run as nobody for kDenied, so the program's
// own refusal and the kernel's cannot be mistaken for each other.
constexpr char kRefused[] = "(67)- Link has been severed";  // ENOLINK
constexpr char kDenied[] = "Permission denied";

// Directories of root's and of nobody's, and links between them:
//   rootdir/g.txt          root's, 0755
//   secret                 root's, 0600
//   userdisk/g.txt         nobody's
//   userdata.txt           nobody's
//   profiles/p/            nobody's profile: leak.txt -> secret, mine.txt -> userdata.txt
//   target/                nobody's: planted -> rootdir, disk -> userdisk
//   pub/                   root's, sticky and open to all: nobody's relays on to root's files
//   profiles/p/relay.txt   -> pub/to-secret -> secret;  target/g.txt -> pub/to-g -> rootdir/g.txt
struct World {
    TempDir scratch;

    // `lines` becomes the body of profile p's config. Everything is created by root first and
    // ownership is handed out at the end, so whatever the two lchown lists leave out stays root's,
    // as rootdir, secret and pub must.
    World(const std::string& lines)
    {
        writeFile(scratch / "rootdir/g.txt", "root's");
        // The mode stops nobody's run: it may follow leak.txt but not open what it leads to, which
        // gives that row its "Permission denied".
        writeFile(scratch / "secret", "secret");
        ::chmod((scratch / "secret").c_str(), 0600);
        writeFile(scratch / "userdisk/g.txt", "user's");
        writeFile(scratch / "userdata.txt", "user's data");
        writeFile(scratch / "profiles/p/config", "=Links\n" + lines);
        writeFile(scratch / "profiles/p/planted/f.txt", "new");
        writeFile(scratch / "profiles/p/disk/f.txt", "new");
        writeFile(scratch / "profiles/p/a.txt", "a");
        writeFile(scratch / "profiles/p/late/f.txt", "new");
        // A relative link is resolved from the directory it lies in: profiles/p/../../secret is
        // secret at the top of scratch.
        stdfs::create_symlink("../../secret", scratch / "profiles/p/leak.txt");
        stdfs::create_symlink("../../userdata.txt", scratch / "profiles/p/mine.txt");
        stdfs::create_directories(scratch / "target");
        stdfs::create_symlink("../rootdir", scratch / "target/planted");
        // Unlike the relative links around it, this one carries the full path of scratch, so the
        // rows within one owner's files cover that form too.
        stdfs::create_symlink(scratch / "userdisk", scratch / "target/disk");
        stdfs::create_directories(scratch / "out");
        stdfs::create_directories(scratch / "pub");
        writeFile(scratch / "profiles/p/g.txt", "new");
        stdfs::create_symlink("../secret", scratch / "pub/to-secret");
        stdfs::create_symlink("../rootdir/g.txt", scratch / "pub/to-g");
        // Two hops: this leads to pub/to-secret, also nobody's link, and only that one leads to
        // root's file. A judgement that stopped after the first link would find nothing to refuse.
        stdfs::create_symlink("../../pub/to-secret", scratch / "profiles/p/relay.txt");
        stdfs::create_symlink("../pub/to-g", scratch / "target/g.txt");
        // Nobody's run has to search these directories, so their modes must not depend on the
        // umask. pub gets its own mode further down.
        for (const char* path : {"", "rootdir", "userdisk", "profiles", "profiles/p", "profiles/p/planted",
                                 "profiles/p/disk", "profiles/p/late", "target", "out"})
            ::chmod((scratch / path).c_str(), 0755);
        // lchown changes the link itself. chown would follow target/planted and give rootdir to
        // nobody, and then there would be nothing of root's left to refuse.
        for (const char* path : {"userdisk", "userdisk/g.txt", "userdata.txt", "profiles/p", "profiles/p/leak.txt",
                                 "profiles/p/mine.txt", "target", "target/planted", "target/disk"})
            ::lchown((scratch / path).c_str(), kNobody, kNobody);
        ::chmod((scratch / "pub").c_str(), 01777);
        for (const char* path : {"pub/to-secret", "pub/to-g", "profiles/p/relay.txt", "target/g.txt"})
            ::lchown((scratch / path).c_str(), kNobody, kNobody);
    }

    // "/packg=p" names the profile on the command line, so nothing has to be picked in a dialog.
    // The setpriv and strace routes append these same arguments after the executable's path.
    std::vector<std::string> arguments() const { return {scratch / "profiles", scratch / "target", "/packg=p"}; }
};

// Root starts the executable directly with the test's own uid; Nobody goes through setpriv. A case
// with plantWhileHeld takes the strace route before this is looked at.
enum class As { Root, Nobody };

// Starts the install held at its first commit (the first linkat, a second),
// once every copy is prepared, and makes target/late a link to root's
// directory meanwhile.
testing_support::Outcome runPlantingWhileHeld(const World& world)
{
    // delay_enter counts microseconds, so 1000000 is the one second, and when=1 spares the later
    // calls. The trace goes to /dev/null to keep it out of the output searched for the refusal.
    std::vector<std::string> arguments = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat", "-e",
                                          "inject=linkat:delay_enter=1000000:when=1", VENDIX_EXECUTABLE};
    for (const std::string& a : world.arguments()) arguments.push_back(a);
    const std::string output = world.scratch / "out/output.txt";
    // The delay waits for the first link the process makes, the commit's: the
    // way back's own files would come before it.
    std::vector<std::string> settings = testing_support::kNoDisplay;
    settings.push_back("VENDIX_WAY_BACK=off");
    const pid_t strace = testing_support::startProcess(kStrace, arguments, output, settings);
    // An ASSERT cannot stand here, as it returns without a value and this function has to return
    // an Outcome.
    EXPECT_GT(strace, 0);
    // Both copies wait as unnamed files in target: the second for its directory.
    const auto staged = [&](pid_t pid) {
        // An unnamed file shows up in /proc/<pid>/fd as its directory followed by "/#" and a
        // number, so counting those links counts the prepared copies. The case adds a.txt and
        // late\f.txt, hence the 2 awaited below.
        int count = 0;
        // The process may end or close a descriptor while it is looked at. With the error code, a
        // directory that cannot be opened gives no entries and an unreadable link an empty string,
        // where the other overloads would throw.
        std::error_code error;
        for (const auto& fd : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string to = stdfs::read_symlink(fd.path(), error).string();
            if (to.starts_with(world.scratch / "target/#")) ++count;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t vendix = 0;
    // Being inside linkat is not enough: both copies must be staged as well, or the link would be
    // planted before the prepare step is over. A look every 2 ms finds the one-second hold with
    // plenty of time left.
    while (std::chrono::steady_clock::now() < deadline && !(vendix && heldIn(vendix, SYS_linkat) && staged(vendix) == 2)) {
        vendix = fault_support::childOf(strace);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop also ends at the deadline, so the state is read once more before anything is
    // planted.
    const bool held = vendix && heldIn(vendix, SYS_linkat) && staged(vendix) == 2;
    EXPECT_TRUE(held) << "the install never reached its first commit with both copies prepared: "
                      << readFile(output);
    if (held) {
        // This has to happen while the delay lasts. The link is given to nobody, as one the user
        // had planted; left as root's it would test something else.
        stdfs::create_symlink("../rootdir", world.scratch / "target/late");
        ::lchown((world.scratch / "target/late").c_str(), kNobody, kNobody);
    }
    // Waited for even when the hold was missed, so that no process outlives its World. Braces
    // evaluate from left to right, so the output is read only after the run has ended. strace ends
    // with the status of the program it ran, which lets the row's status be compared directly.
    return {testing_support::waitProcess(strace), readFile(output)};
}

TEST(RootInstall, FollowsALinkOnlyWithinOneOwnersFiles)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the links are planted and refused across users: needs root";
    const bool setpriv = ::access(kSetpriv, X_OK) == 0, strace = ::access(kStrace, X_OK) == 0;
    struct Case {
        const char* name;
        As as;
        const char* lines;
        bool plantWhileHeld;
        int status;
        const char* says;  // in the output, when not null
        // What the install leaves, each relative to the scratch directory.
        std::vector<std::pair<const char*, const char*>> files;  // path, content
        // exists() follows links, so a link that leads nowhere counts as missing too.
        std::vector<const char*> missing;
    };
    // Rows that name an error text expect EXIT_NO_DISPLAY, and rows with nullptr expect
    // EXIT_INSTALLED. In the first, planted\g.txt means target/planted/g.txt, which is
    // rootdir/g.txt. The row planted while held keeps target/a.txt, since that commit comes before
    // the refused one and the way back is off. The "+g.txt" row lists no files: the check of
    // rootdir/g.txt after the loop's table checks covers it.
    const Case cases[] = {
        {"a link planted in the target", As::Root, "-planted\\g.txt\n+planted\\f.txt\n", false, EXIT_NO_DISPLAY,
         kRefused, {}, {"target/f.txt"}},
        {"a link out of the profile", As::Root, "+leak.txt\n", false, EXIT_NO_DISPLAY, kRefused, {},
         {"target/leak.txt"}},
        {"links within one owner's files", As::Root, "-disk\\g.txt\n+disk\\f.txt\n+mine.txt\n", false, EXIT_INSTALLED,
         nullptr, {{"userdisk/f.txt", "new"}, {"target/mine.txt", "user's data"}}, {"userdisk/g.txt"}},
        {"an add over a link root may not follow is passed over", As::Root, "*planted\n*mine.txt\n", false,
         EXIT_INSTALLED, nullptr, {{"target/mine.txt", "user's data"}}, {}},
        {"a link out of the profile on through a link in a directory of root's", As::Root, "+relay.txt\n", false,
         EXIT_NO_DISPLAY, kRefused, {}, {"target/relay.txt"}},
        {"a destination link on through a link in a directory of root's to root's file", As::Root, "+g.txt\n", false,
         EXIT_NO_DISPLAY, kRefused, {}, {}},
        {"a link planted between prepare and commit", As::Root, "+a.txt\n+late\\f.txt\n", true, EXIT_NO_DISPLAY,
         kRefused, {{"target/a.txt", "a"}, {"rootdir/g.txt", "root's"}}, {"rootdir/f.txt"}},
        {"a user through a link planted in the target", As::Nobody, "-planted\\g.txt\n+planted\\f.txt\n", false,
         EXIT_NO_DISPLAY, kDenied, {{"rootdir/g.txt", "root's"}}, {"rootdir/f.txt"}},
        {"a user through a link out of the profile", As::Nobody, "+leak.txt\n", false, EXIT_NO_DISPLAY, kDenied, {},
         {"target/leak.txt"}},
        {"a user through links within one owner's files", As::Nobody, "-disk\\g.txt\n+disk\\f.txt\n+mine.txt\n",
         false, EXIT_INSTALLED, nullptr, {{"userdisk/f.txt", "new"}, {"target/mine.txt", "user's data"}},
         {"userdisk/g.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing tool fails just the cases that need it, and the loop goes on with the others.
        if ((c.as == As::Nobody && !setpriv) || (c.plantWhileHeld && !strace)) {
            ADD_FAILURE() << "needs " << (c.plantWhileHeld ? kStrace : kSetpriv) << " (Debian: strace, util-linux)";
            continue;
        }
        // Built anew for each case, since installs change the tree and the next case must not see
        // it.
        World world(c.lines);
        testing_support::Outcome outcome;
        if (c.plantWhileHeld) {
            outcome = runPlantingWhileHeld(world);
        } else if (c.as == As::Root) {
            outcome = testing_support::runProcess(VENDIX_EXECUTABLE, world.arguments(), world.scratch / "out",
                                                  testing_support::kNoDisplay);
        } else {
            // The groups go as well as the uid: with root's supplementary groups kept, the run
            // would not have an ordinary user's permissions. The account nobody must have the uid
            // kNobody, or the tree's owner and the run's user would differ.
            std::vector<std::string> arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                  VENDIX_EXECUTABLE};
            for (const std::string& a : world.arguments()) arguments.push_back(a);
            outcome = testing_support::runProcess(kSetpriv, arguments, world.scratch / "out",
                                                  testing_support::kNoDisplay);
        }
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        if (c.says) {
            EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
        }
        for (const auto& [path, content] : c.files) EXPECT_EQ(readFile(world.scratch / path), content) << path;
        for (const char* path : c.missing) EXPECT_FALSE(stdfs::exists(world.scratch / path)) << path;
        // Root's directory is never acted in, whoever runs.
        EXPECT_EQ(fault_support::entries(world.scratch / "rootdir"), std::vector<std::string>{"g.txt"});
        // The list of names would not show a file written through a link, so the content is
        // compared too.
        EXPECT_EQ(readFile(world.scratch / "rootdir/g.txt"), "root's");
    }
}

}  // namespace

namespace {

// A link of the target's owner leads on through a link of someone else's to
// a directory of the owner's: the preview judges the step as the install takes it.
TEST(RootInstall, ThePreviewJudgesALinkOnAsTheInstallDoes)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the links are owned by different users: needs root";
    // A third owner, neither root nor kNobody. lchown takes the bare number, so no such account
    // has to exist.
    constexpr uid_t kSomeoneElse = 12345;
    TempDir scratch;
    // The entry passes two links: target/sub leads to hop and hop to real, so f.txt belongs in
    // target/real.
    writeFile(scratch / "profiles/p/config", "=P\n+sub\\f.txt\n");
    writeFile(scratch / "profiles/p/sub/f.txt", "new");
    stdfs::create_directories(scratch / "target/real");
    stdfs::create_symlink("hop", scratch / "target/sub");
    stdfs::create_symlink("real", scratch / "target/hop");
    // hop is missing from this list because it goes to the third owner below.
    for (const char* path : {"target", "target/real", "target/sub"})
        ::lchown((scratch / path).c_str(), kNobody, kNobody);
    ::lchown((scratch / "target/hop").c_str(), kSomeoneElse, kSomeoneElse);
    const std::string root = scratch / "profiles", target = scratch / "target";
    // The preview goes first, while the tree is still as built; after the install it would judge a
    // different target.
    const auto preview = testing_support::runProcessApart(VENDIX_EXECUTABLE, {"--preview", root, target, "p"},
                                                          scratch.str());
    const auto install = testing_support::runProcessApart(VENDIX_EXECUTABLE, {root, target, "/packg=p"}, scratch.str());
    // Only agreement is asked for: the test holds whether both let the link through or both refuse
    // it.
    EXPECT_EQ(preview.status == 0, install.status == 0) << preview.output << install.errors;
    // A report's first line has no line feed before it, hence the separate look at the start.
    const bool fails = preview.output.starts_with("fail ") || preview.output.find("\nfail ") != std::string::npos;
    EXPECT_EQ(!fails, stdfs::exists(scratch / "target/real/f.txt"))
        << preview.output;
}

}  // namespace

// An administrator's install and reparse points on the way: the rule of
// guarded_tree.h on the real file system, with the elevation and the owners
// answered by the test (Wine keeps neither), and real junctions where Wine
// can make them.

#include "install/carry_out.h"
#include "install/plan.h"
#include "platform/fs.h"
#include "platform/look.h"
#include "platform/win32/guarded_tree.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace {

using platform::win32::kUnsafeStep;
using platform::win32::TrustQuestions;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
constexpr char kOtherUser[] = "S-1-5-21-1-2-3-1002";

std::string normal(std::string path)
{
    if (path.starts_with("\\\\?\\")) path.erase(0, 4);
    for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (path.ends_with('\\')) path.pop_back();
    return path;
}

// Directories (and what is beneath them) and their owners; everything else is the administrators'.
std::map<std::string, std::string> g_owners;
bool g_elevated = true;
// Directories the test's answers call reparse points, where the system makes none.
std::vector<std::string> g_marked;

std::string finalPathOf(HANDLE object)
{
    std::string path(32768, '\0');
    const DWORD length = ::GetFinalPathNameByHandleA(object, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) return {};
    return normal(path.substr(0, length));
}

DWORD attributesForTest(HANDLE object, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(object, &information)) return ::GetLastError();
    attributes = information.dwFileAttributes;
    if (std::find(g_marked.begin(), g_marked.end(), finalPathOf(object)) != g_marked.end())
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return 0;
}

std::string ownerForTest(HANDLE object)
{
    const std::string path = finalPathOf(object);
    if (path.empty()) return {};
    std::string owner = kAdministrators;
    std::size_t longest = 0;
    for (const auto& [prefix, sid] : g_owners)
        if ((path == prefix || path.starts_with(prefix + "\\")) && prefix.size() > longest) {
            longest = prefix.size();
            owner = sid;
        }
    return owner;
}

// The process seen as elevated (or not), with the test's owners, while it lives.
class Answers {
public:
    Answers(bool elevated, std::map<std::string, std::string> owners) : saved_(platform::win32::trustQuestions())
    {
        g_elevated = elevated;
        g_owners.clear();
        for (auto& [path, sid] : owners) g_owners[normal(path)] = sid;
        platform::win32::setTrustQuestions(TrustQuestions{[] { return g_elevated; }, ownerForTest, attributesForTest});
    }
    ~Answers() { platform::win32::setTrustQuestions(saved_); }

private:
    TrustQuestions saved_;
};

std::wstring wide(const std::string& text)
{
    std::wstring result(text.size(), L'\0');
    result.resize(::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                        static_cast<int>(result.size())));
    return result;
}

// A junction at `link` to the directory `target` (absolute), as mklink /J makes one.
bool makeJunction(const std::string& link, const std::string& target)
{
    if (!::CreateDirectoryA(link.c_str(), nullptr)) return false;
    const HANDLE file = ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + wide(target), print = wide(target);
    // The mount point's reparse data: tag, lengths, then both names, each ended by a NUL.
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * 2), printBytes = static_cast<WORD>(print.size() * 2);
    const WORD dataBytes = static_cast<WORD>(8 + substituteBytes + 2 + printBytes + 2);
    std::vector<BYTE> buffer(8 + dataBytes, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD header[] = {dataBytes, 0, 0, substituteBytes, static_cast<WORD>(substituteBytes + 2), printBytes};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, header, sizeof header);
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, print.data(), printBytes);
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr);
    ::CloseHandle(file);
    return made && (::GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct Recorder : InstallObserver {
    std::vector<std::uint32_t> failures;
    void status(const std::string&) override {}
    void failed(std::uint32_t code) override { failures.push_back(code); }
};

// Elevated, each directory an install reaches is held: it can be neither
// renamed nor swapped for a junction until the install lets go of it.
// Not elevated, nothing is held.
TEST(AdministratorsRule, DirectoriesOnTheWayAreHeldWhileTheInstallRuns)
{
    for (const bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        TempDir temp;
        const Answers answers(elevated, {});
        writeFile(temp / "src/f.txt", "new");
        writeFile(temp / "dst/game/plugins/old.txt", "old");
        const std::string plugins = temp.str() + "\\dst\\game\\plugins";
        {
            platform::CopySession session(temp / "src", temp / "dst");
            platform::PreparedCopy copy = session.prepare("f.txt", "game\\plugins\\f.txt", false, true);
            ASSERT_TRUE(copy.ok());
            EXPECT_EQ(::MoveFileA(plugins.c_str(), (plugins + "-moved").c_str()) != FALSE, !elevated);
            ::MoveFileA((plugins + "-moved").c_str(), plugins.c_str());
            EXPECT_EQ(::MoveFileA((temp.str() + "\\dst\\game").c_str(), (temp.str() + "\\dst\\moved").c_str()) != FALSE,
                      !elevated);
            ::MoveFileA((temp.str() + "\\dst\\moved").c_str(), (temp.str() + "\\dst\\game").c_str());
            platform::PreparedCopy* const one[] = {&copy};
            session.flush(one, 1);
            EXPECT_TRUE(session.commit(copy));
        }
        EXPECT_EQ(readFile(temp / "dst/game/plugins/f.txt"), "new");
        EXPECT_TRUE(::MoveFileA(plugins.c_str(), (plugins + "-moved").c_str()));
    }
}

// Reparse points made for a test: real junctions, each to a directory of its
// own, or, where the system makes none, directories the test's answers call
// reparse points, each leading to itself.
class Links {
public:
    Links(const TempDir& temp, bool real) : temp_(temp), real_(real) {}
    std::map<std::string, std::string> owners;

    // `link` (beneath the scratch directory) leading to a directory owned by `owner`.
    bool make(const std::string& link, const std::string& owner)
    {
        const std::string path = temp_.str() + "\\" + link;
        if (!real_) {
            stdfs::create_directories(path);
            owners[path] = owner;
            g_marked.push_back(normal(path));
            return true;
        }
        const std::string leadsTo = temp_.str() + "\\leads-to\\" + std::to_string(owners.size());
        stdfs::create_directories(leadsTo);
        owners[leadsTo] = owner;
        return makeJunction(path, leadsTo);
    }

private:
    const TempDir& temp_;
    bool real_;
};

// Each junction in turn, as an administrator and not: the plan, the delete
// and the copy passes agree, and nothing is written or deleted through a
// junction the rule refuses.
void stepsFollowOnlyUnderTheRule(bool real)
{
    TempDir temp;
    g_marked.clear();
    Links links(temp, real);
    stdfs::create_directories(temp / "target/game");
    stdfs::create_directories(temp / "profiles/p");
    links.owners[temp.str() + "\\target\\game"] = kUser;  // a game folder of the user's
    links.owners[temp.str() + "\\profiles\\p"] = kUser;
    if (!links.make("target\\game\\to-system", kAdministrators)) {
        GTEST_SKIP() << "this system makes no junctions (code " << ::GetLastError() << ")";
    }
    ASSERT_TRUE(links.make("target\\game\\to-mods", kUser));
    ASSERT_TRUE(links.make("target\\game\\to-others", kOtherUser));
    ASSERT_TRUE(links.make("target\\to-system", kAdministrators));
    ASSERT_TRUE(links.make("profiles\\p\\linked", kAdministrators));
    writeFile(temp / "profiles/p/linked/x.dll", "linked");

    struct Case {
        std::string entry;
        bool elevatedFollows;
    };
    const std::vector<Case> cases = {
        {"game\\to-system\\x.dll", false},  // a user's junction to the system's files
        {"game\\to-others\\x.dll", false},  // to another user's
        {"game\\to-mods\\x.dll", true},     // to the user's own
        {"to-system\\x.dll", true},         // the administrators' own junction
    };
    for (const bool elevated : {true, false}) {
        const Answers answers(elevated, links.owners);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entry + (elevated ? ", elevated" : ", not elevated"));
            const bool follows = !elevated || c.elevatedFollows;
            const std::string destination = temp / ("target/" + c.entry);
            const std::string old = destination.substr(0, destination.size() - 5) + "old.dll";
            ::DeleteFileA(destination.c_str());
            writeFile(old, "old");
            writeFile(temp / ("profiles/p/" + c.entry), "profile's");

            Profile profile;
            profile.dir = temp / "profiles/p";
            profile.deleteList = {c.entry.substr(0, c.entry.size() - 5) + "old.dll"};
            profile.replaceList = {c.entry};
            PlanLooks looks;
            const std::vector<PlannedStep> steps = planInstall(profile, temp / "target", PlanOptions{}, looks);
            ASSERT_EQ(steps.size(), 2u);
            EXPECT_EQ(steps[0].action, follows ? Action::Delete : Action::Keep);
            EXPECT_EQ(steps[1].action, follows ? Action::Create : Action::Fail);
            EXPECT_EQ(steps[1].code, follows ? 0u : kUnsafeStep);

            Recorder recorder;
            EXPECT_TRUE(runDeletePass(temp / "target", profile.deleteList, recorder));
            EXPECT_EQ(runCopyPass(temp / "profiles/p", temp / "target", profile.replaceList, false, recorder), follows);
            EXPECT_EQ(recorder.failures, follows ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{kUnsafeStep});
            EXPECT_EQ(stdfs::exists(destination), follows);
            EXPECT_EQ(stdfs::exists(old), !follows);
        }
        // The profile's side: a source reached through the user's junction.
        Profile profile;
        profile.dir = temp / "profiles/p";
        profile.replaceList = {"linked\\x.dll"};
        stdfs::create_directories(temp / "target/linked");
        PlanLooks looks;
        const std::vector<PlannedStep> steps = planInstall(profile, temp / "target", PlanOptions{}, looks);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].action, elevated ? Action::Fail : Action::Create);
        Recorder recorder;
        EXPECT_EQ(runCopyPass(temp / "profiles/p", temp / "target", profile.replaceList, false, recorder), !elevated);
        EXPECT_EQ(stdfs::exists(temp / "target/linked/x.dll"), !elevated);
        ::DeleteFileA((temp / "target/linked/x.dll").c_str());
    }
}

TEST(AdministratorsRule, StepsFollowAReparsePointOnlyOutOfATrustedDirectoryOrToItsOwnersFiles)
{
    stepsFollowOnlyUnderTheRule(false);
}

TEST(AdministratorsRule, TheSameWithRealJunctions) { stepsFollowOnlyUnderTheRule(true); }

TEST(AdministratorsRule, WhoseStepsMayBeFollowed)
{
    using platform::win32::mayStep;
    EXPECT_TRUE(mayStep(kAdministrators, kUser));
    EXPECT_TRUE(mayStep("S-1-5-18", kUser));
    EXPECT_TRUE(mayStep("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", kUser));
    EXPECT_TRUE(mayStep(kUser, kUser));
    EXPECT_FALSE(mayStep(kUser, kAdministrators));
    EXPECT_FALSE(mayStep(kUser, kOtherUser));
    EXPECT_FALSE(mayStep("", ""));  // an owner that cannot be told is nobody's
}

}  // namespace

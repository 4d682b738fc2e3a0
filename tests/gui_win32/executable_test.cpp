// vendix.exe itself: what its resources hold, and an unattended run.

#include "res/resources.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Built into the same directory as the tests.
std::string executable()
{
    char path[MAX_PATH * 4] = {};
    // The returned length excludes the terminator, so it gives the string its exact size.
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string self(path, length);
    // The separator stays with the directory: C:\out\tests.exe becomes C:\out\vendix.exe. Without
    // a backslash, rfind's npos plus one wraps to 0 and the bare file name is left.
    return self.substr(0, self.rfind('\\') + 1) + "vendix.exe";
}

// Owns vendix.exe mapped as a data file, so its resources can be read without running its code or
// loading its imports. The handle is null when loading failed, and tests assert on get() before
// they go on.
class Module {
  public:
    Module() : handle_(::LoadLibraryExA(executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~Module()
    {
        if (handle_) ::FreeLibrary(handle_);
    }
    // Two owners of one handle would release the module twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return handle_; }
    // The view points into the mapped module rather than at a copy, so it must not outlive this
    // object. A resource that is not found gives an empty view. MAKEINTRESOURCEA carries the
    // numeric id in the pointer argument.
    std::string_view resource(LPCSTR type, int id) const
    {
        const HRSRC found = ::FindResourceA(handle_, MAKEINTRESOURCEA(id), type);
        if (!found) return {};
        const HGLOBAL loaded = ::LoadResource(handle_, found);
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(handle_, found)};
    }

  private:
    HMODULE handle_;
};

TEST(Executable, VersionBlockComesFromTheResourceData)
{
    const std::string path = executable();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path;
    // The later queries return pointers into this buffer, so it has to live until the last
    // comparison.
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    // The path of a single backslash asks for the root block, the fixed-size structure with the
    // numeric versions.
    ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", &value, &length));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    const std::uint16_t* v = res::kVersion.fileVersion;
    // Two 16-bit parts share one DWORD, the first in the high half. Parts 1, 0, 0, 1 give
    // 0x00010000 for the upper DWORD and 0x00000001 for the lower.
    EXPECT_EQ(fixed.dwFileVersionMS, static_cast<DWORD>(v[0] << 16 | v[1]));
    EXPECT_EQ(fixed.dwFileVersionLS, static_cast<DWORD>(v[2] << 16 | v[3]));
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileFlags, 0u);

    // The translation is a pair of WORDs, language and code page. They also name the string table
    // read below: 0x409 and 1200, which is 0x4B0, make the key 040904b0.
    ASSERT_TRUE(::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x409);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);

    const res::VersionInfo& r = res::kVersion;
    const struct {
        const char* name;
        std::string_view expected;
    } strings[] = {
        {"Comments", ""},
        {"CompanyName", r.companyName},
        {"FileDescription", r.fileDescription},
        {"FileVersion", r.fileVersionText},
        {"InternalName", r.internalName},
        {"LegalCopyright", r.legalCopyright},
        {"LegalTrademarks", ""},
        {"OriginalFilename", r.originalFilename},
        {"PrivateBuild", ""},
        {"ProductName", r.productName},
        {"ProductVersion", r.productVersionText},
        {"SpecialBuild", ""},
    };
    for (const auto& s : strings) {
        const std::string key = std::string("\\StringFileInfo\\040904b0\\") + s.name;
        // Cleared for each name, so that a query which leaves them unset cannot pass with the
        // previous string.
        value = nullptr;
        length = 0;
        ASSERT_TRUE(::VerQueryValueA(block.data(), key.c_str(), &value, &length)) << s.name;
        const char* text = static_cast<const char*>(value);
        // A null pointer or a zero length counts as empty text here; otherwise the text is read up
        // to its terminator.
        EXPECT_EQ(std::string(text && length ? text : ""), s.expected) << s.name;
    }
    EXPECT_EQ(r.fileVersionText, "1, 0, 0, 1");
}

#pragma pack(push, 2)
// The entry as it lies in the resource, 14 bytes long. With default packing the DWORD member would
// round the size up to 16, and both the size check and the step from entry to entry would go
// wrong.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Each image of icon group 128, pixel by pixel, against the rows in res/.
TEST(Executable, IconGroupHoldsBothImagesOfTheResourceData)
{
    const Module module;
    ASSERT_NE(module.get(), nullptr);
    const std::string_view group = module.resource(RT_GROUP_ICON, res::IDR_MAINFRAME);
    const auto images = res::findIcon(res::IDR_MAINFRAME);
    // A group starts with a 6-byte header of three WORDs, followed by the entries without gaps;
    // two images make 6 + 2 * 14 = 34 bytes.
    ASSERT_EQ(group.size(), 6 + images.size() * sizeof(GroupEntry));
    for (std::size_t i = 0; i < images.size(); ++i) {
        GroupEntry entry{};
        // Copied out because an entry at offset 6 need not be aligned for its DWORD.
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        const int size = images[i].size;
        EXPECT_EQ(entry.width, size);
        EXPECT_EQ(entry.colours, 16);
        EXPECT_EQ(entry.bitCount, 4);
        // The group holds descriptions alone; the pixels are in a separate resource whose id the
        // entry gives.
        const std::string_view bitmap = module.resource(RT_ICON, entry.id);
        // The 64 bytes are the palette, 16 colours of 4 bytes, which the code below reads right
        // after the header.
        ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER) + 64u);
        BITMAPINFOHEADER header{};
        std::memcpy(&header, bitmap.data(), sizeof header);
        EXPECT_EQ(header.biWidth, size);
        // An icon's header counts the colour rows and the mask rows together, hence twice the
        // height of the image.
        EXPECT_EQ(header.biHeight, 2 * size);
        EXPECT_EQ(header.biBitCount, 4);
        const auto* palette = reinterpret_cast<const RGBQUAD*>(bitmap.data() + sizeof header);
        const auto* colour = reinterpret_cast<const BYTE*>(palette + 16);
        // Rows are padded to whole DWORDs. At 4 bits a pixel, a width of 16 is 64 bits or 8 bytes,
        // and a width of 32 is 16 bytes.
        const int colourStride = (size * 4 + 31) / 32 * 4;
        const auto* mask = colour + colourStride * size;
        // The mask has one bit a pixel with the same padding: a width of 16 needs 2 bytes and
        // takes 4.
        const int maskStride = (size + 31) / 32 * 4;
        for (int y = 0; y < size; ++y) {
            std::string row;
            // The bitmap stores its bottom row first, while the rows in the resource data run from
            // the top. For a size of 16, row 0 is stored row 15.
            const int bottomUp = size - 1 - y;
            for (int x = 0; x < size; ++x) {
                // The leftmost pixel is the highest bit of its byte. For x = 10 that is byte 1 and
                // bit 0x80 >> 2 = 0x20.
                const bool transparent = mask[bottomUp * maskStride + x / 8] & (0x80 >> (x % 8));
                const BYTE pair = colour[bottomUp * colourStride + x / 2];
                // Two pixels share a byte, the left one in the high half: 0x3A is colour 3
                // followed by colour 10.
                const int index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
                const RGBQUAD c = palette[index];
                EXPECT_EQ(static_cast<std::uint32_t>(c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue),
                          res::kIconPalette[index]);
                // Rebuilds the row in the notation of the resource data, a dot for a transparent
                // pixel and a hex digit for a colour, so a failure prints the two rows as drawn.
                row += transparent ? '.' : "0123456789ABCDEF"[index];
            }
            EXPECT_EQ(row, images[i].rows[static_cast<std::size_t>(y)]) << size << " row " << y;
        }
    }
}

TEST(Executable, StringTableAndManifest)
{
    const Module module;
    ASSERT_NE(module.get(), nullptr);
    char text[256] = {};
    // Zero means that the string was not found; the comparison then sees an empty text rather than
    // stale buffer contents.
    const int length = ::LoadStringA(module.get(), res::IDS_ABOUTBOX, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(std::max(length, 0))), res::findString(res::IDS_ABOUTBOX));

    // Copied into a string for searching. The test looks for the parts it relies on and leaves the
    // rest of the manifest open.
    const std::string manifest(module.resource(RT_MANIFEST, 1));
    for (const char* part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">PerMonitorV2<", ">true</dpiAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// The status of a run ended because it outlasted its time limit.
constexpr DWORD kHung = 0xDEAD;

// A run started, not waited for; no process when it could not start.
// Standard error goes where `errors` says, else with standard output.
PROCESS_INFORMATION startVendix(const std::string& arguments, HANDLE output = nullptr, HANDLE errors = nullptr)
{
    // The program's path is quoted because it may contain spaces. CreateProcessA gets no separate
    // program name, so it takes the program from this line, and it needs a writable buffer.
    std::string commandLine = "\"" + executable() + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without an output handle the child gets no redirection and inherits nothing. With one, the
    // handles passed in must themselves be inheritable, or the child cannot use them.
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = errors ? errors : output;
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                          &startup, &process))
        return {};
    // The process and thread handles now belong to the caller, who hands them to waitFor to be
    // closed.
    return process;
}

// Its exit status, once it has ended or outlasted `limitMs`.
DWORD waitFor(const PROCESS_INFORMATION& process, DWORD limitMs)
{
    // A process that did not start reports 0xFFFFFFFF, which differs from the statuses expected in
    // these tests and from kHung.
    if (!process.hProcess) return 0xFFFFFFFF;
    // Termination is asynchronous, so a second wait follows: after it the exit status is kHung
    // rather than still pending, and the process has let go of its files. Both handles are closed
    // further down, so a process can be waited for once.
    if (::WaitForSingleObject(process.hProcess, limitMs) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, kHung);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return status;
}

// `output`, when given, receives its standard output and standard error.
DWORD runVendix(const std::string& arguments, DWORD limitMs = 60000, HANDLE output = nullptr, HANDLE errors = nullptr)
{
    // Starting and waiting are separate functions so that a test can have two runs going at once;
    // this is the plain case of one.
    return waitFor(startVendix(arguments, output, errors), limitMs);
}

TEST(Executable, InstallsUnattendedAndTellsHowTheRunEnded)
{
    TempDir temp;
    const std::string root = temp.str() + "\\profiles";
    const std::string target = temp.str() + "\\target";
    writeFile(temp / "profiles/basic/config", "=Basic setup\n+settings.ini\n*user.ini\n");
    writeFile(temp / "profiles/basic/settings.ini", "s");
    writeFile(temp / "profiles/basic/user.ini", "u");
    // The target has to exist beforehand; the last run of this test names a missing one and ends
    // with status 1.
    std::filesystem::create_directories(target);

    // The arguments are the profiles' directory, the target, the record and the profile to
    // install. The paths are quoted because the temporary directory may have spaces in its name.
    EXPECT_EQ(runVendix("\"" + root + "\" \"" + target + "\" \"" + temp.str() + "\\rec.ini\" /packg=basic"), 0u);
    EXPECT_EQ(readFile(temp / "target/settings.ini"), "s");
    // The starred file is installed because the target has none yet. Where one exists it is kept,
    // as EveryUnattendedInstallEnds checks.
    EXPECT_EQ(readFile(temp / "target/user.ini"), "u");
    EXPECT_EQ(readFile(temp / "rec.ini"), "[PACKAGE]\r\nNAME=Basic setup\r\nDIR=" + root + "\\basic\r\n");

    EXPECT_EQ(runVendix("\"" + root + "\" \"" + temp.str() + "\\missing\" /packg=basic"), 1u);
}

// What a run printed, through a file it inherits.
std::string outputOf(const std::string& arguments, const std::string& file, DWORD& status)
{
    // TRUE makes the file's handle inheritable; without it the child could not write there.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out = ::CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    // Returns once the child has ended, so the file is complete when it is read below.
    status = runVendix(arguments, 60000, out);
    ::CloseHandle(out);
    return readFile(file);
}

// Installed again, a profile's read-only file is left alone rather than
// refused, and the preview says the install would change nothing.
TEST(Executable, WhatIsInPlaceIsLeftAloneAndThePreviewSaysSo)
{
    TempDir temp;
    const std::string root = temp.str() + "\\profiles";
    const std::string target = temp.str() + "\\target";
    const std::string record = temp.str() + "\\rec.ini";
    writeFile(temp / "profiles/basic/config", "=Basic setup\n+settings.ini\n+readonly.ini\n");
    writeFile(temp / "profiles/basic/settings.ini", "s");
    writeFile(temp / "profiles/basic/readonly.ini", "r");
    // Set on the profile's file before the install, which must carry the attribute over to the
    // target, as checked after the first run.
    ASSERT_TRUE(::SetFileAttributesA((root + "\\basic\\readonly.ini").c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::create_directories(target);
    const std::string install = "\"" + root + "\" \"" + target + "\" \"" + record + "\" /packg=basic";
    const std::string preview = "--preview \"" + root + "\" \"" + target + "\" basic \"" + record + "\"";

    ASSERT_EQ(runVendix(install), 0u);
    ASSERT_TRUE(::GetFileAttributesA((target + "\\readonly.ini").c_str()) & FILE_ATTRIBUTE_READONLY);
    DWORD status = 0;
    const std::string again = outputOf(preview, temp.str() + "\\preview.txt", status);
    EXPECT_EQ(status, 0u);
    EXPECT_NE(again.find("same    " + root + "\\basic\\readonly.ini -> " + target + "\\readonly.ini"), std::string::npos)
        << again;
    EXPECT_NE(again.find("\nrecord same\n"), std::string::npos) << again;
    // Both files count as same and the record is counted apart from them, so the total to change
    // is 0.
    EXPECT_TRUE(again.ends_with("summary: 0 to change; 0 delete, 0 keep, 0 replace, 2 same, 0 create, 0 add, 0 skip, "
                                "0 mkdir, 0 fail, 0 record, 1 record same\n"))
        << again;
    // The target now holds a read-only file that a plain overwrite would fail on; the run must
    // still end with 0.
    EXPECT_EQ(runVendix(install, 20000), 0u);
    EXPECT_EQ(readFile(temp / "target/readonly.ini"), "r");

    // One changed file must turn up as a replacement in the preview, and the install must then put
    // the profile's bytes back.
    writeFile(temp / "target/settings.ini", "changed");
    EXPECT_NE(outputOf(preview, temp.str() + "\\preview.txt", status).find("replace "), std::string::npos);
    EXPECT_EQ(runVendix(install, 20000), 0u);
    EXPECT_EQ(readFile(temp / "target/settings.ini"), "s");
    // Windows refuses to delete read-only files, so the attribute is cleared at both ends before
    // the scratch directory goes.
    for (const std::string& file : {root + "\\basic\\readonly.ini", target + "\\readonly.ini"})
        ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Two installs of one profile into one target at once: each temporary is
// held by the install that writes it, so neither takes the other's for a
// leftover, both succeed, and neither leaves one behind.
TEST(Executable, TwoInstallsIntoOneTargetAtOnceBothWork)
{
    TempDir temp;
    const std::string root = temp.str() + "\\profiles";
    const std::string target = temp.str() + "\\target";
    std::string config = "=Many\n";
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        config += "+" + name + "\n";
        // Lengths run from 1000 to 1199 and the letter changes from file to file, so a truncated
        // file or one with another's contents fails the comparison.
        writeFile(temp / ("profiles/many/" + name), std::string(1000 + i, static_cast<char>('a' + i % 26)));
        writeFile(temp / ("target/" + name), "old");
    }
    writeFile(temp / "profiles/many/config", config);
    const std::string arguments = "\"" + root + "\" \"" + target + "\" /packg=many";

    for (int round = 1; round <= 3; ++round) {
        // Both are started before either is waited for; waiting in between would run them one
        // after the other.
        const PROCESS_INFORMATION first = startVendix(arguments), second = startVendix(arguments);
        EXPECT_EQ(waitFor(first, 60000), 0u) << "round " << round;
        EXPECT_EQ(waitFor(second, 60000), 0u) << "round " << round;
        std::vector<std::string> expected;
        for (int i = 0; i < 200; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            expected.push_back(name);
            EXPECT_EQ(readFile(temp / ("target/" + name)), std::string(1000 + i, static_cast<char>('a' + i % 26)))
                << name;
        }
        // Sorted as text, f10.txt comes before f2.txt, unlike the order in which the names were
        // added.
        std::sort(expected.begin(), expected.end());
        // The whole listing is compared, so a temporary left behind shows up as an extra name.
        EXPECT_EQ(testing_support::entriesOf(target), expected) << "round " << round;
        // Half of the files are made old again, so the next round meets both files to replace and
        // files already in place.
        for (int i = 0; i < 200; i += 2) writeFile(temp / ("target/f" + std::to_string(i) + ".txt"), "old");
    }
}

// Each pass of an install starts and stops its copying threads; a stop that
// met a thread on its way to sleep once hung a few runs in ten for good. Every
// kind of pass, many times over, each run with a time limit.
TEST(Executable, EveryUnattendedInstallEnds)
{
    TempDir temp;
    const std::string root = temp.str() + "\\profiles";
    const std::string target = temp.str() + "\\target";
    const std::string record = temp.str() + "\\rec.ini";
    // One line for each kind of work: a file to delete, one to replace, one in a directory that
    // has to be made, and one to leave alone if the target has it.
    writeFile(temp / "profiles/mixed/config", "=Mixed\n-old.txt\n+settings.ini\n+sub\\f.txt\n*user.ini\n");
    writeFile(temp / "profiles/mixed/settings.ini", "new settings");
    writeFile(temp / "profiles/mixed/sub/f.txt", "f");
    writeFile(temp / "profiles/mixed/user.ini", "profile's user");
    const std::string arguments = "\"" + root + "\" \"" + target + "\" \"" + record + "\" /packg=mixed";
    const std::string written = "[PACKAGE]\r\nNAME=Mixed\r\nDIR=" + root + "\\mixed\r\n";

    for (int run = 1; run <= 100; ++run) {
        // Each run starts from the same planted state. Without this, the second run would find
        // everything in place and have little to do.
        std::filesystem::remove_all(target);
        std::filesystem::remove(record);
        writeFile(temp / "target/old.txt", "old");
        writeFile(temp / "target/settings.ini", "old settings");
        writeFile(temp / "target/user.ini", "own user");

        // A run that hangs is ended after 20 seconds and returns kHung, so it fails here instead
        // of blocking the tests. ASSERT stops at the first bad run.
        ASSERT_EQ(runVendix(arguments, 20000), 0u) << "run " << run;
        ASSERT_EQ(readFile(record), written) << "run " << run;
        ASSERT_FALSE(std::filesystem::exists(temp / "target/old.txt")) << "run " << run;
        ASSERT_EQ(readFile(temp / "target/settings.ini"), "new settings") << "run " << run;
        ASSERT_EQ(readFile(temp / "target/sub/f.txt"), "f") << "run " << run;
        // The target had its own user.ini, so the profile's starred one must not replace it.
        ASSERT_EQ(readFile(temp / "target/user.ini"), "own user") << "run " << run;
    }
}

// What a directory holds, as a user would compare it: each file's bytes,
// last-write time and read-only attribute.
struct Held {
    // The defaults matter: a Held with all of them unchanged is what changed() takes as the mark
    // for a removed path.
    bool directory = false;
    std::string bytes;
    std::uint64_t written = 0;  // FILETIME
    bool readOnly = false;
    // Compares all four members, which lets whole snapshots be compared as maps.
    bool operator==(const Held&) const = default;
};
using Snapshot = std::map<std::string, Held>;

Held file(const std::string& bytes, std::uint64_t written, bool readOnly = false)
{
    return {false, bytes, written, readOnly};
}

// Directories carry no time, because theirs moves whenever an entry is added or removed; they are
// compared by their presence.
const Held kDirectory{true, "", 0, false};

// GoogleTest finds this overload through the namespace of Held and uses it when a comparison
// fails, so it has to stay in the same namespace.
void PrintTo(const Held& held, std::ostream* out)
{
    if (held.directory) {
        *out << "directory";
        return;
    }
    *out << "[" << held.bytes << "] " << held.written << (held.readOnly ? " read-only" : "");
}

// Walks the tree and keys each entry by its path relative to the directory, so snapshots of
// different places can be compared.
Snapshot snapshotOf(const std::filesystem::path& dir)
{
    Snapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExA(entry.path().string().c_str(), GetFileExInfoStandard, &data);
        Held held;
        held.directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!held.directory) {
            // A FILETIME comes as two 32-bit halves, joined here into one number that can be
            // compared and written down as a constant.
            held = file(readFile(entry.path()),
                        std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime,
                        data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        }
        snapshot[std::filesystem::relative(entry.path(), dir).string()] = held;
    }
    return snapshot;
}

void plantSnapshot(const std::filesystem::path& dir, const Snapshot& snapshot)
{
    // The map is sorted, so a directory such as "plugins" comes before "plugins\a.dll" and exists
    // when its file is written.
    for (const auto& [path, held] : snapshot) {
        const std::string name = (dir / path).string();
        if (held.directory) {
            std::filesystem::create_directories(name);
            continue;
        }
        writeFile(name, held.bytes);
        // The time is set after the bytes, since writing would move it. The right to write
        // attributes is enough for that.
        const HANDLE written = ::CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The low half comes first in a FILETIME; the cast drops the upper 32 bits and the shift
        // brings them down.
        const FILETIME time{static_cast<DWORD>(held.written), static_cast<DWORD>(held.written >> 32)};
        ::SetFileTime(written, nullptr, nullptr, &time);
        ::CloseHandle(written);
        // The attribute comes last, because a read-only file could not be opened for writing.
        if (held.readOnly) ::SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY);
    }
}

// `base` with `changes` over it; a change without bytes or time removes the path.
Snapshot changed(Snapshot base, const Snapshot& changes)
{
    for (const auto& [path, held] : changes) {
        // An empty pair of braces in a snapshot of changes means removal. kDirectory is no such
        // mark, as its directory flag is set.
        if (held == Held{}) base.erase(path);
        else base[path] = held;
    }
    return base;
}

// A scratch directory on another volume than the temporary directory's:
// under Wine, Z: is the whole Unix file system. Empty where there is none.
struct OtherVolume {
    std::filesystem::path path;
    explicit OtherVolume(const std::filesystem::path& beside)
    {
        // Two paths are on the same volume when their serial numbers match. Opening a directory
        // rather than a file needs FILE_FLAG_BACKUP_SEMANTICS.
        const auto serial = [](const std::filesystem::path& dir) {
            const HANDLE opened = ::CreateFileA(dir.string().c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            BY_HANDLE_FILE_INFORMATION information{};
            ::GetFileInformationByHandle(opened, &information);
            ::CloseHandle(opened);
            return information.dwVolumeSerialNumber;
        };
        std::error_code error;
        const std::filesystem::path other = "Z:\\tmp";
        if (!std::filesystem::is_directory(other, error) || serial(other) == serial(beside)) return;
        // The random number keeps test runs at the same time from sharing one directory.
        path = other / ("vendix-test-" + std::to_string(std::random_device{}()));
        // When the directory was not created by this call, the path is cleared, so the destructor
        // cannot remove something that was there before.
        if (!std::filesystem::create_directory(path, error)) path.clear();
    }
    ~OtherVolume()
    {
        // Errors go into a variable because an exception must not leave a destructor.
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
};

// Read-only files would outlive the scratch directories they are in.
struct WritableAtTheEnd {
    std::vector<std::filesystem::path> dirs;
    ~WritableAtTheEnd()
    {
        std::error_code error;
        // An empty path, from an OtherVolume that found none, yields an error and an iterator at
        // its end, so nothing is visited.
        for (const std::filesystem::path& dir : dirs)
            for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                ::SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
};

// The way back: two installs undone one after the other give the target and
// the record back exactly, a changed file stops an undo until --force, and
// --forget leaves nothing to undo. Where the target is on the state
// directory's volume, what is kept is linked and moved there; elsewhere, copied.
TEST(Executable, UndoGivesBackWhatEachInstallChanged)
{
    TempDir temp;
    const OtherVolume other(temp.path());
    // Declared after both directories on purpose: destructors run in reverse, so the attributes
    // are cleared before the directories are removed.
    const WritableAtTheEnd writable{{temp.path(), other.path}};
    // Three distinct times, so a file that comes back with the right bytes but the wrong time is
    // noticed.
    constexpr std::uint64_t kBefore = 125911584000000000, kProfileA = 130000000000000000,
                            kProfileB = 131000000000000000;
    const Snapshot original = {
        {"keep", kDirectory},
        {"keep\\mine.txt", file("mine", kBefore)},
        {"notes.txt", file("notes before", kBefore)},
        {"old.log", file("an old log", kBefore)},
        {"settings.ini", file("the user's settings", kBefore)},
        {"shared.txt", file("shared before", kBefore)},
    };
    // Two of these files are read-only, so the attribute has to survive the install and the undo
    // must be able to remove or replace such files.
    const Snapshot profileA = {
        {"plugins", kDirectory},
        {"plugins\\a.dll", file("A", kProfileA)},
        {"settings.ini", file("A's settings", kProfileA)},
        {"shared.txt", file("A's shared", kProfileA, true)},
        {"user.ini", file("A's user", kProfileA, true)},
    };
    const Snapshot profileB = {
        {"lang", kDirectory},
        {"lang\\b.txt", file("B", kProfileB)},
        {"notes.txt", file("B's notes", kProfileB)},
    };
    const Snapshot afterA = changed(changed(original, profileA), {{"old.log", {}}});
    // B deletes the settings.ini that A installed. Undoing B must therefore bring back A's
    // version, and undoing A after that the user's.
    const Snapshot afterB = changed(changed(afterA, profileB), {{"settings.ini", {}}, {"keep\\mine.txt", {}}});

    const struct {
        const char* what;
        std::filesystem::path base;
    } places[] = {{"on the state directory's volume", temp.path()}, {"on another volume", other.path}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        // Without a second volume that half of the test is passed over.
        if (place.base.empty()) continue;
        const std::filesystem::path target = place.base / "target", record = place.base / "rec.ini";
        const std::string root = (place.base / "profiles").string();
        plantSnapshot(target, original);
        plantSnapshot(root + "\\a", profileA);
        plantSnapshot(root + "\\b", profileB);
        // The config files are written apart from the snapshots, as they are not installed and
        // must not be expected in the target.
        writeFile(root + "\\a\\config", "=Profile A\n-old.log\n+settings.ini\n+shared.txt\n+plugins\\a.dll\n*user.ini\n");
        writeFile(root + "\\b\\config", "=Profile B\n-settings.ini\n-keep\\mine.txt\n+notes.txt\n+lang\\b.txt\n");
        writeFile(record, "[PACKAGE]\r\nNAME=before\r\n");
        // The record lies beside the target, so it joins the snapshot under a key that a walk of
        // the target cannot produce. One comparison then covers both, with the record judged by
        // its bytes.
        const auto withRecord = [&](Snapshot snapshot, const std::string& bytes) {
            snapshot["..\\rec.ini"].bytes = bytes;
            return snapshot;
        };
        const auto recordOf = [&](const std::string& name, const std::string& dir) {
            return "[PACKAGE]\r\nNAME=" + name + "\r\nDIR=" + root + "\\" + dir + "\r\n";
        };
        const Snapshot undone = withRecord(original, "[PACKAGE]\r\nNAME=before\r\n"),
                       installedA = withRecord(afterA, recordOf("Profile A", "a")),
                       installedB = withRecord(afterB, recordOf("Profile B", "b"));
        const auto now = [&] {
            Snapshot snapshot = snapshotOf(target);
            snapshot["..\\rec.ini"].bytes = readFile(record);
            return snapshot;
        };
        const std::string quoted = "\"" + target.string() + "\"";
        const std::string install = "\"" + root + "\" " + quoted + " \"" + record.string() + "\" /packg=";

        // The order of the rows matters: each run starts from what the one before left. The
        // refused undo ends with 5 and changes nothing, the forced one goes back to the state
        // after A, and the plain one to the original. After --forget a further undo ends with 1.
        const struct {
            const char* what;
            std::string arguments;
            DWORD status;
            const Snapshot* after;            // the target and the record then; null: as before the run
            std::vector<std::string> output;  // found in standard output, in this order
            std::string errors = "";          // found in standard error
            const char* rewritten = nullptr;  // a file the user changes first
        } runs[] = {
            {"install A", install + "a", 0, &installedA, {}},
            {"install B", install + "b", 0, &installedB, {}},
            {"history", "--history " + quoted, 0, &installedB,
             {"  Profile B from " + root + "\\b\n", "  Profile A from " + root + "\\a\n"}},
            {"undo over a changed file", "--undo " + quoted, 5, nullptr, {},
             (target / "notes.txt").string() + ": changed since the install\n", "notes.txt"},
            {"undo --force", "--undo --force " + quoted, 0, &installedA, {"replace " + (target / "notes.txt").string()}},
            {"undo", "--undo " + quoted, 0, &undone, {"create  " + (target / "old.log").string()}},
            {"install A again", install + "a", 0, &installedA, {}},
            {"forget", "--forget " + quoted, 0, &installedA, {}},
            {"undo after forget", "--undo " + quoted, 1, &installedA, {}, "no way back kept"},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.what);
            if (run.rewritten) writeFile(target / run.rewritten, "the user's own");
            // Taken after the user's change, so a refused undo has to leave that change in place
            // as well.
            const Snapshot before = now();
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            // Both files lie in the temporary directory outside the target, so they do not appear
            // in its snapshot.
            const std::string outFile = temp / "out.txt", errFile = temp / "err.txt";
            const HANDLE out = ::CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            const HANDLE err = ::CreateFileA(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            const DWORD status = runVendix(run.arguments, 60000, out, err);
            ::CloseHandle(out);
            ::CloseHandle(err);
            const std::string output = readFile(outFile), errors = readFile(errFile);
            // ASSERT ends the whole test here, because the later rows build on this run's result.
            ASSERT_EQ(status, run.status) << output << errors;
            EXPECT_EQ(now(), run.after ? *run.after : before);
            std::size_t at = 0;
            for (const std::string& line : run.output) {
                // The search goes on from the previous match, which enforces the order. After a
                // miss the position is npos, so the remaining lines fail as well.
                at = output.find(line, at);
                EXPECT_NE(at, std::string::npos) << line << " in order in:\n" << output;
            }
            EXPECT_NE(errors.find(run.errors), std::string::npos) << errors;
        }
    }
    // Kept where LOCALAPPDATA says, which the test process set for itself.
    char local[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(local) / "vendix" / "targets"));
}

} // namespace

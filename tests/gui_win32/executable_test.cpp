// vendix.exe itself: what its resources hold, and an unattended run.

#include "res/resources.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Built into the same directory as the tests.
std::string executable()
{
    char path[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string self(path, length);
    return self.substr(0, self.rfind('\\') + 1) + "vendix.exe";
}

class Module {
  public:
    Module() : handle_(::LoadLibraryExA(executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~Module()
    {
        if (handle_) ::FreeLibrary(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return handle_; }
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
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", &value, &length));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    const std::uint16_t* v = res::kVersion.fileVersion;
    EXPECT_EQ(fixed.dwFileVersionMS, static_cast<DWORD>(v[0] << 16 | v[1]));
    EXPECT_EQ(fixed.dwFileVersionLS, static_cast<DWORD>(v[2] << 16 | v[3]));
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileFlags, 0u);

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
        value = nullptr;
        length = 0;
        ASSERT_TRUE(::VerQueryValueA(block.data(), key.c_str(), &value, &length)) << s.name;
        const char* text = static_cast<const char*>(value);
        EXPECT_EQ(std::string(text && length ? text : ""), s.expected) << s.name;
    }
    EXPECT_EQ(r.fileVersionText, "1, 0, 0, 1");
}

#pragma pack(push, 2)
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
    ASSERT_EQ(group.size(), 6 + images.size() * sizeof(GroupEntry));
    for (std::size_t i = 0; i < images.size(); ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        const int size = images[i].size;
        EXPECT_EQ(entry.width, size);
        EXPECT_EQ(entry.colours, 16);
        EXPECT_EQ(entry.bitCount, 4);
        const std::string_view bitmap = module.resource(RT_ICON, entry.id);
        ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER) + 64u);
        BITMAPINFOHEADER header{};
        std::memcpy(&header, bitmap.data(), sizeof header);
        EXPECT_EQ(header.biWidth, size);
        EXPECT_EQ(header.biHeight, 2 * size);
        EXPECT_EQ(header.biBitCount, 4);
        const auto* palette = reinterpret_cast<const RGBQUAD*>(bitmap.data() + sizeof header);
        const auto* colour = reinterpret_cast<const BYTE*>(palette + 16);
        const int colourStride = (size * 4 + 31) / 32 * 4;
        const auto* mask = colour + colourStride * size;
        const int maskStride = (size + 31) / 32 * 4;
        for (int y = 0; y < size; ++y) {
            std::string row;
            const int bottomUp = size - 1 - y;
            for (int x = 0; x < size; ++x) {
                const bool transparent = mask[bottomUp * maskStride + x / 8] & (0x80 >> (x % 8));
                const BYTE pair = colour[bottomUp * colourStride + x / 2];
                const int index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
                const RGBQUAD c = palette[index];
                EXPECT_EQ(static_cast<std::uint32_t>(c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue),
                          res::kIconPalette[index]);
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
    const int length = ::LoadStringA(module.get(), res::IDS_ABOUTBOX, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(std::max(length, 0))), res::findString(res::IDS_ABOUTBOX));

    const std::string manifest(module.resource(RT_MANIFEST, 1));
    for (const char* part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">PerMonitorV2<", ">true</dpiAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// The status of a run ended because it outlasted its time limit.
constexpr DWORD kHung = 0xDEAD;

// A run started, not waited for; no process when it could not start.
PROCESS_INFORMATION startVendix(const std::string& arguments, HANDLE output = nullptr)
{
    std::string commandLine = "\"" + executable() + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                          &startup, &process))
        return {};
    return process;
}

// Its exit status, once it has ended or outlasted `limitMs`.
DWORD waitFor(const PROCESS_INFORMATION& process, DWORD limitMs)
{
    if (!process.hProcess) return 0xFFFFFFFF;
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
DWORD runVendix(const std::string& arguments, DWORD limitMs = 60000, HANDLE output = nullptr)
{
    return waitFor(startVendix(arguments, output), limitMs);
}

TEST(Executable, InstallsUnattendedAndTellsHowTheRunEnded)
{
    TempDir temp;
    const std::string root = temp.str() + "\\profiles";
    const std::string target = temp.str() + "\\target";
    writeFile(temp / "profiles/basic/config", "=Basic setup\n+settings.ini\n*user.ini\n");
    writeFile(temp / "profiles/basic/settings.ini", "s");
    writeFile(temp / "profiles/basic/user.ini", "u");
    std::filesystem::create_directories(target);

    EXPECT_EQ(runVendix("\"" + root + "\" \"" + target + "\" \"" + temp.str() + "\\rec.ini\" /packg=basic"), 0u);
    EXPECT_EQ(readFile(temp / "target/settings.ini"), "s");
    EXPECT_EQ(readFile(temp / "target/user.ini"), "u");
    EXPECT_EQ(readFile(temp / "rec.ini"), "[PACKAGE]\r\nNAME=Basic setup\r\nDIR=" + root + "\\basic\r\n");

    EXPECT_EQ(runVendix("\"" + root + "\" \"" + temp.str() + "\\missing\" /packg=basic"), 1u);
}

// What a run printed, through a file it inherits.
std::string outputOf(const std::string& arguments, const std::string& file, DWORD& status)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out = ::CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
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
    EXPECT_TRUE(again.ends_with("summary: 0 to change; 0 delete, 0 keep, 0 replace, 2 same, 0 create, 0 add, 0 skip, "
                                "0 mkdir, 0 fail, 0 record, 1 record same\n"))
        << again;
    EXPECT_EQ(runVendix(install, 20000), 0u);
    EXPECT_EQ(readFile(temp / "target/readonly.ini"), "r");

    writeFile(temp / "target/settings.ini", "changed");
    EXPECT_NE(outputOf(preview, temp.str() + "\\preview.txt", status).find("replace "), std::string::npos);
    EXPECT_EQ(runVendix(install, 20000), 0u);
    EXPECT_EQ(readFile(temp / "target/settings.ini"), "s");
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
        writeFile(temp / ("profiles/many/" + name), std::string(1000 + i, static_cast<char>('a' + i % 26)));
        writeFile(temp / ("target/" + name), "old");
    }
    writeFile(temp / "profiles/many/config", config);
    const std::string arguments = "\"" + root + "\" \"" + target + "\" /packg=many";

    for (int round = 1; round <= 3; ++round) {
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
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(testing_support::entriesOf(target), expected) << "round " << round;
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
    writeFile(temp / "profiles/mixed/config", "=Mixed\n-old.txt\n+settings.ini\n+sub\\f.txt\n*user.ini\n");
    writeFile(temp / "profiles/mixed/settings.ini", "new settings");
    writeFile(temp / "profiles/mixed/sub/f.txt", "f");
    writeFile(temp / "profiles/mixed/user.ini", "profile's user");
    const std::string arguments = "\"" + root + "\" \"" + target + "\" \"" + record + "\" /packg=mixed";
    const std::string written = "[PACKAGE]\r\nNAME=Mixed\r\nDIR=" + root + "\\mixed\r\n";

    for (int run = 1; run <= 100; ++run) {
        std::filesystem::remove_all(target);
        std::filesystem::remove(record);
        writeFile(temp / "target/old.txt", "old");
        writeFile(temp / "target/settings.ini", "old settings");
        writeFile(temp / "target/user.ini", "own user");

        ASSERT_EQ(runVendix(arguments, 20000), 0u) << "run " << run;
        ASSERT_EQ(readFile(record), written) << "run " << run;
        ASSERT_FALSE(std::filesystem::exists(temp / "target/old.txt")) << "run " << run;
        ASSERT_EQ(readFile(temp / "target/settings.ini"), "new settings") << "run " << run;
        ASSERT_EQ(readFile(temp / "target/sub/f.txt"), "f") << "run " << run;
        ASSERT_EQ(readFile(temp / "target/user.ini"), "own user") << "run " << run;
    }
}

} // namespace

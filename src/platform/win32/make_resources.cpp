// A build tool, run on the build machine: writes the resource script and the
// icon file of vendix.exe from the data in res/, so that the version block,
// the strings and the icon images exist once.
//
//   make_resources OUTPUT-DIR MANIFEST-FILE

#include "res/resources.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kBitsPerPixel = 4;
constexpr int kColours = 16;
constexpr int kBitmapInfoSize = 40;

void put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

int paletteIndex(const res::IconImage& image, int x, int y)
{
    if (y >= static_cast<int>(image.rows.size())) return -1;
    const std::string_view row = image.rows[static_cast<std::size_t>(y)];
    if (x >= static_cast<int>(row.size())) return -1;
    const char c = row[static_cast<std::size_t>(x)];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1; // transparent
}

// One icon image as the system stores it: a 4-bit bitmap of twice the height
// (colour rows, then the transparency mask), both bottom-up, rows padded to 32 bits.
std::string iconBitmap(const res::IconImage& image)
{
    const int size = image.size;
    const int colourStride = ((size * kBitsPerPixel + 31) / 32) * 4;
    const int maskStride = ((size + 31) / 32) * 4;
    std::string out;
    put32(out, kBitmapInfoSize);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));
    put16(out, 1);
    put16(out, kBitsPerPixel);
    put32(out, 0); // uncompressed
    put32(out, static_cast<std::uint32_t>((colourStride + maskStride) * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, kColours);
    put32(out, 0);
    for (const std::uint32_t rgb : res::kIconPalette) {
        out += static_cast<char>(rgb & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += '\0';
    }
    for (int y = size - 1; y >= 0; --y) {
        std::string row(static_cast<std::size_t>(colourStride), '\0');
        for (int x = 0; x < size; ++x) {
            const int index = paletteIndex(image, x, y);
            if (index < 0) continue;
            const auto nibble = static_cast<unsigned char>(x % 2 == 0 ? index << 4 : index);
            row[static_cast<std::size_t>(x / 2)] = static_cast<char>(row[static_cast<std::size_t>(x / 2)] | nibble);
        }
        out += row;
    }
    for (int y = size - 1; y >= 0; --y) {
        std::string row(static_cast<std::size_t>(maskStride), '\0');
        for (int x = 0; x < size; ++x) {
            if (paletteIndex(image, x, y) >= 0) continue;
            row[static_cast<std::size_t>(x / 8)] =
                static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
        }
        out += row;
    }
    return out;
}

std::string iconFile(int id)
{
    const auto images = res::findIcon(id);
    std::vector<std::string> bitmaps;
    for (const res::IconImage& image : images) bitmaps.push_back(iconBitmap(image));
    std::string out;
    put16(out, 0);
    put16(out, 1); // an icon, not a cursor
    put16(out, static_cast<unsigned>(bitmaps.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(bitmaps.size());
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const int size = images[i].size;
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(kColours);
        out += '\0';
        put16(out, 1);
        put16(out, kBitsPerPixel);
        put32(out, static_cast<std::uint32_t>(bitmaps[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(bitmaps[i].size());
    }
    for (const std::string& bitmap : bitmaps) out += bitmap;
    return out;
}

// A string literal of the resource compiler: backslash escapes, doubled quotes.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out + "\"";
}

std::string resourceScript(const std::string& iconPath, const std::string& manifestPath)
{
    const res::VersionInfo& v = res::kVersion;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u,%u,%u,%u", v.fileVersion[0], v.fileVersion[1], v.fileVersion[2],
                  v.fileVersion[3]);

    std::string rc;
    rc += "// Written by make_resources from src/res/resources.cpp; edit that instead.\n";
    rc += "#pragma code_page(1252)\n\n";
    rc += std::to_string(res::IDR_MAINFRAME) + " ICON " + quoted(iconPath) + "\n\n";
    rc += "STRINGTABLE\nBEGIN\n";
    rc += "    " + std::to_string(res::IDS_ABOUTBOX) + ", " + quoted(res::findString(res::IDS_ABOUTBOX)) + "\n";
    rc += "END\n\n";
    // Resource type 24 is the application manifest; id 1 is the one a process uses.
    rc += "1 24 " + quoted(manifestPath) + "\n\n";

    const auto value = [&rc](std::string_view name, std::string_view text) {
        rc += "            VALUE " + quoted(name) + ", " + quoted(text) + "\n";
    };
    rc += "1 VERSIONINFO\n";
    rc += "FILEVERSION " + std::string(numbers) + "\n";
    rc += "PRODUCTVERSION " + std::string(numbers) + "\n";
    rc += "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\n";
    rc += "FILEOS 0x4\n";   // VOS__WINDOWS32
    rc += "FILETYPE 0x1\n"; // VFT_APP
    rc += "FILESUBTYPE 0x0\n";
    rc += "BEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n        BLOCK \"040904b0\"\n        BEGIN\n";
    value("Comments", "");
    value("CompanyName", v.companyName);
    value("FileDescription", v.fileDescription);
    value("FileVersion", v.fileVersionText);
    value("InternalName", v.internalName);
    value("LegalCopyright", v.legalCopyright);
    value("LegalTrademarks", "");
    value("OriginalFilename", v.originalFilename);
    value("PrivateBuild", "");
    value("ProductName", v.productName);
    value("ProductVersion", v.productVersionText);
    value("SpecialBuild", "");
    rc += "        END\n    END\n";
    rc += "    BLOCK \"VarFileInfo\"\n    BEGIN\n        VALUE \"Translation\", 0x409, 1200\n    END\nEND\n";
    return rc;
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_resources OUTPUT-DIR MANIFEST-FILE\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string iconPath = dir + "/vendix.ico";
    if (!writeFile(iconPath, iconFile(res::IDR_MAINFRAME)) ||
        !writeFile(dir + "/vendix.rc", resourceScript(iconPath, argv[2]))) {
        std::cerr << "make_resources: cannot write into " << dir << "\n";
        return 1;
    }
    return 0;
}

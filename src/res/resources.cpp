#include "res/resources.h"

#include <array>

namespace res {
namespace {

constexpr std::uint32_t kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr std::string_view kFontName = "MS Sans Serif";
constexpr int kPointSize = 8;

constexpr ControlTemplate kProfileControls[] = {
    {1, ControlKind::PushButton, "OK", 217, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {2, ControlKind::PushButton, "Storno", 217, 23, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_PROFILE_LIST, ControlKind::ListBox, "", 7, 7, 206, 60,
     LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0, "Profiles"},
    {IDC_STATUS, ControlKind::StaticText, "Static", 7, 70, 260, 23, SS_LEFT | WS_GROUP, 0, "Status"},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::StaticIcon, "", 11, 17, 20, 20, SS_ICON, IDR_MAINFRAME, "vendix"},
    {IDC_STATIC, ControlKind::StaticText, "vendix Version 1.0", 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP},
    {IDC_STATIC, ControlKind::StaticText, "Free software under the MIT licence", 40, 25, 119, 8, SS_LEFT | WS_GROUP},
    {1, ControlKind::PushButton, "OK", 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "About vendix", 0, 0, 235, 55, kDialogStyle, 0, kFontName, kPointSize, kAboutControls},
    {IDD_PROFILE_DIALOG, "vendix", 0, 0, 274, 99, kDialogStyle | WS_VISIBLE, WS_EX_APPWINDOW, kFontName,
     kPointSize, kProfileControls},
};

struct StringEntry {
    unsigned id;
    std::string_view text;
};

constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About vendix..."},
};

// The program's icon: a folder that a green arrow points into.
constexpr std::string_view kIcon32[] = {
    "................................",
    "................................",
    ".............000000.............",
    ".............0AAAA0.............",
    ".............0AAAA0.............",
    ".............0AAAA0.............",
    "..000000000000AAAA0.............",
    "..033333333300AAAA0.............",
    "..033333333300AAAA0.............",
    "..000000000000AAAA000000000000..",
    "..033333333330AAAA033333333330..",
    "..033333333330AAAA033333333330..",
    "..0BBBBBBBBBB0AAAA0BBBBBBBBBB0..",
    "..0BBBBBBBBBB0AAAA0BBBBBBBBBB0..",
    "..0BBBBBBBBBB0AAAA0BBBBBBBBBB0..",
    "..0BBBBBBBBBB0AAAA0BBBBBBBBBB0..",
    "..0BBBBB0AAAAAAAAAAAAAA0BBBBB0..",
    "..0BBBBBB0AAAAAAAAAAAA0BBBBBB0..",
    "..0BBBBBBB0AAAAAAAAAA0BBBBBBB0..",
    "..0BBBBBBBB0AAAAAAAA0BBBBBBBB0..",
    "..0BBBBBBBBB0AAAAAA0BBBBBBBBB0..",
    "..0BBBBBBBBBB0AAAA0BBBBBBBBBB0..",
    "..0BBBBBBBBBBB0AA0BBBBBBBBBBB0..",
    "..0BBBBBBBBBBBB00BBBBBBBBBBBB0..",
    "..0BBBBBBBBBBBBBBBBBBBBBBBBBB0..",
    "..0BBBBBBBBBBBBBBBBBBBBBBBBBB0..",
    "..0BBBBBBBBBBBBBBBBBBBBBBBBBB0..",
    "..0000000000000000000000000000..",
    "................................",
    "................................",
    "................................",
    "................................",
};

constexpr std::string_view kIcon16[] = {
    "......0000......",
    "......0AA0......",
    "......0AA0......",
    ".000000AA0......",
    ".033330AA0......",
    ".000000AA000000.",
    ".033330AA033330.",
    ".0BBBB0AA0BBBB0.",
    ".0BB0AAAAAA0BB0.",
    ".0BBB0AAAA0BBB0.",
    ".0BBBB0AA0BBBB0.",
    ".0BBBBB00BBBBB0.",
    ".0BBBBBBBBBBBB0.",
    ".00000000000000.",
    "................",
    "................",
};

constexpr IconImage kMainIcon[] = {{32, kIcon32}, {16, kIcon16}};

}  // namespace

const std::uint32_t kIconPalette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

const VersionInfo kVersion = {
    {1, 0, 0, 1},
    "1, 0, 0, 1",
    "1, 0, 0, 1",
    "vendix developers",
    "vendix Application",
    "vendix",
    "Copyright (C) 2026 vendix developers. MIT licence.",
    "vendix.exe",
    "vendix Application",
};

const DialogTemplate* findDialog(int id)
{
    for (const DialogTemplate& dialog : kDialogs)
        if (dialog.id == id) return &dialog;
    return nullptr;
}

std::string_view findString(unsigned id)
{
    for (const StringEntry& entry : kStrings)
        if (entry.id == id) return entry.text;
    return {};
}

std::uint32_t iconPixel(const IconImage& image, int x, int y)
{
    if (x < 0 || y < 0 || y >= static_cast<int>(image.rows.size())) return 0;
    const std::string_view row = image.rows[static_cast<std::size_t>(y)];
    if (x >= static_cast<int>(row.size())) return 0;
    const char c = row[static_cast<std::size_t>(x)];
    int index = -1;
    if (c >= '0' && c <= '9') index = c - '0';
    else if (c >= 'A' && c <= 'F') index = c - 'A' + 10;
    return index < 0 ? 0 : 0xFF000000u | kIconPalette[index];
}

std::span<const IconImage> findIcon(int id)
{
    if (id == IDR_MAINFRAME) return kMainIcon;
    return {};
}

}  // namespace res

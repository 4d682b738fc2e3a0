#pragma once
// The program's resources as plain data: dialog templates, strings, the icon
// and the version block. Every backend builds its windows from these, so
// positions, ids and texts exist once.

#include <cstdint>
#include <span>
#include <string_view>

namespace res {

// Identifiers
constexpr int IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr int IDD_PROFILE_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr int IDC_PROFILE_LIST = 1000;
constexpr int IDC_STATUS = 1001;
constexpr int IDC_STATIC = -1;

// Window and control style bits, with their platform values.
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_VSCROLL = 0x00200000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr std::uint32_t DS_MODALFRAME = 0x80;
constexpr std::uint32_t DS_SETFONT = 0x40;
constexpr std::uint32_t BS_PUSHBUTTON = 0x0;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr std::uint32_t LBS_NOTIFY = 0x1;
constexpr std::uint32_t LBS_NOINTEGRALHEIGHT = 0x100;
constexpr std::uint32_t SS_LEFT = 0x0;
constexpr std::uint32_t SS_ICON = 0x3;
constexpr std::uint32_t SS_NOPREFIX = 0x80;

enum class ControlKind { PushButton, ListBox, StaticText, StaticIcon };

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string_view text;  // for a static icon: unused; see `icon`
    int x, y, cx, cy;       // dialog units
    std::uint32_t style;    // besides WS_CHILD | WS_VISIBLE, which every control has
    int icon = 0;           // the icon resource of a static icon
    std::string_view accessibleName = {};  // what a screen reader calls it, where its text does not say
};

struct DialogTemplate {
    int id;
    std::string_view caption;
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
    std::string_view fontName;
    int pointSize;
    std::span<const ControlTemplate> controls;  // template order, which is the tab order
};

// Null when there is no such template.
const DialogTemplate* findDialog(int id);

// Empty when there is no such string.
std::string_view findString(unsigned id);

// One image of an icon: rows of palette indexes, one hexadecimal digit a pixel,
// '.' for a transparent pixel.
struct IconImage {
    int size;
    std::span<const std::string_view> rows;
};

// The 16 colours of the standard palette, as 0xRRGGBB.
extern const std::uint32_t kIconPalette[16];

// The colour of one pixel as 0xAARRGGBB: opaque, or 0 for a transparent one.
std::uint32_t iconPixel(const IconImage& image, int x, int y);

// The images of an icon group, largest first; empty when there is none.
std::span<const IconImage> findIcon(int id);

struct VersionInfo {
    std::uint16_t fileVersion[4];
    std::string_view fileVersionText;
    std::string_view productVersionText;
    std::string_view companyName;
    std::string_view fileDescription;
    std::string_view internalName;
    std::string_view legalCopyright;
    std::string_view originalFilename;
    std::string_view productName;
};

extern const VersionInfo kVersion;

}  // namespace res

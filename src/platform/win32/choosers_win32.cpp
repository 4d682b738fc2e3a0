// The folder and file choosers, and the settings file that remembers the
// last choices: %APPDATA%\vendix\vendix.ini, an INI file, never the registry.

#include "platform/gui.h"

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

namespace gui {
namespace {

constexpr char kChoicesSection[] = "last";
constexpr DWORD kLongestChoice = 32768;

std::string settingsDirectory()
{
    char appData[MAX_PATH];
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return {};
    return std::string(appData) + "\\vendix";
}

std::string settingsPath()
{
    const std::string directory = settingsDirectory();
    return directory.empty() ? std::string() : directory + "\\vendix.ini";
}

// The folder chooser of the new style runs on COM.
void startCom()
{
    static const bool started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    (void)started;
}

int CALLBACK openAtStart(HWND chooser, UINT message, LPARAM, LPARAM start)
{
    if (message == BFFM_INITIALIZED && start) SendMessageA(chooser, BFFM_SETSELECTIONA, TRUE, start);
    return 0;
}

}  // namespace

std::optional<std::string> chooseFolder(const std::string& caption, const std::string& start)
{
    if (noDisplay()) return std::nullopt;
    startCom();
    BROWSEINFOA info{};
    info.hwndOwner = nullptr;
    info.lpszTitle = caption.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = openAtStart;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) return std::nullopt;
    char path[MAX_PATH];
    const bool named = SHGetPathFromIDListA(chosen, path) != FALSE;
    CoTaskMemFree(chosen);
    if (!named || !*path) return std::nullopt;
    return std::string(path);
}

std::optional<std::string> chooseFileToSave(const std::string& caption, const std::string& start)
{
    if (noDisplay()) return std::nullopt;
    std::vector<char> path(kLongestChoice, '\0');
    start.copy(path.data(), std::min<std::size_t>(start.size(), path.size() - 1));
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = "Package records (*.ini)\0*.ini\0All files\0*.*\0";
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrTitle = caption.c_str();
    dialog.lpstrDefExt = "ini";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetSaveFileNameA(&dialog) || !path[0]) return std::nullopt;
    return std::string(path.data());
}

std::string lastChoice(const std::string& key)
{
    const std::string file = settingsPath();
    if (file.empty()) return {};
    std::vector<char> value(kLongestChoice, '\0');
    const DWORD length = GetPrivateProfileStringA(kChoicesSection, key.c_str(), "", value.data(),
                                                  static_cast<DWORD>(value.size()), file.c_str());
    return std::string(value.data(), length);
}

bool keepLastChoice(const std::string& key, const std::string& value)
{
    const std::string directory = settingsDirectory();
    if (directory.empty()) return false;
    CreateDirectoryA(directory.c_str(), nullptr);  // there already, mostly
    return WritePrivateProfileStringA(kChoicesSection, key.c_str(), value.c_str(), settingsPath().c_str()) != FALSE;
}

}  // namespace gui

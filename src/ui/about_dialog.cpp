/*
 * Adds the About entry to a dialog's window menu and recognises its command id when that entry is
 * chosen.
 */
#include "ui/about_dialog.h"

#include "res/resources.h"

AboutDialog::AboutDialog() : gui::Dialog(res::IDD_ABOUTBOX, nullptr) {}

void AboutDialog::DoDataExchange(gui::DataExchange&) {}

void appendAboutCommand(gui::Dialog& dialog)
{
    gui::Menu* menu = dialog.GetSystemMenu(false);
    if (!menu) return;
    const std::string text = gui::loadString(res::IDS_ABOUTBOX);
    if (text.empty()) return;
    menu->AppendMenu(gui::MF_SEPARATOR);
    menu->AppendMenu(gui::MF_STRING, res::IDM_ABOUTBOX, text);
}

// Masks the low four bits, which the system may use itself: 0x1F gives 0x10.
bool isAboutCommand(unsigned id) { return (id & 0xFFF0) == res::IDM_ABOUTBOX; }

#pragma once
// The About box, and the command that opens it from the window's menu.

#include "platform/gui.h"

class AboutDialog : public gui::Dialog {
public:
    AboutDialog();

protected:
    void DoDataExchange(gui::DataExchange& dx) override;
};

// Appends a separator and "&About vendix..." to the dialog's window menu.
void appendAboutCommand(gui::Dialog& dialog);

// True for the ids that open the About box: 16 to 31, whatever stands above bit 15.
bool isAboutCommand(unsigned id);

#pragma once
// The main window: the list of profiles, OK, Storno and the status line.

#include "install/carry_out.h"
#include "platform/gui.h"

#include <cstdint>
#include <string>
#include <vector>


// How the dialog's run ended, for the process's exit status.
enum class InstallOutcome {
    None,              // no complete install
    Installed,         // complete, the record written when one was named
    RecordNotWritten,  // complete, but the named record could not be written
};

class ProfileDialog : public gui::Dialog {
public:
    explicit ProfileDialog(gui::Dialog* parent = nullptr);
    ~ProfileDialog() override;

    // Shows `text` in the status line at once, although no event loop runs.
    void setStatus(std::string text);

    // The delete and copy passes over one file list, each file shown first.
    bool deleteFiles(std::string dstDir, const std::vector<std::string>& files);
    bool copyFiles(std::string srcDir, std::string dstDir, const std::vector<std::string>& files, bool failIfExists);

    InstallOutcome outcome() const { return m_outcome; }
    // The selected row, or negative when there is none.
    int selectedRow() const { return m_list.GetCurSel(); }
    // Whether the initialisation found the profile named on the command line.
    bool autoInstall() const { return m_autoInstall != 0; }

protected:
    void DoDataExchange(gui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;  // the install sequence
    void OnSysCommand(unsigned id, std::intptr_t parameter) override;
    void OnPaint() override;
    gui::Icon OnQueryDragIcon() override;

private:
    void install();

    // Each file in the status line; a stop in the error box, for the failed call's code.
    class DialogObserver : public InstallObserver {
    public:
        explicit DialogObserver(ProfileDialog& dialog) : dialog_(dialog) {}
        void status(const std::string& text) override;
        void failed(std::uint32_t code) override;

    private:
        ProfileDialog& dialog_;
    };

    gui::ListBox m_list;
    std::string m_status;
    std::int32_t m_autoInstall = 0;
    gui::Icon m_hIcon;

    bool m_installing = false;  // an OK given while an install (or one of its boxes) runs does nothing
    InstallOutcome m_outcome = InstallOutcome::None;
};

// The dialog's two file list operations: they hand their lists to the
// install and show what it reports.

#include "install/carry_out.h"
#include "install/way_back.h"
#include "platform/fs.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"

namespace {

// Each file in the status line; a stop in the error box, for the failed call's code.
class DialogObserver : public InstallObserver {
public:
    explicit DialogObserver(ProfileDialog& dialog) : dialog_(dialog) {}

    void status(const std::string& text) override { dialog_.setStatus(text); }
    platform::KeepObserver* keeper() override;
    void failed(std::uint32_t code) override
    {
        platform::setLastError(code);
        reportError("", true);
    }

private:
    ProfileDialog& dialog_;
};

}  // namespace

platform::KeepObserver* DialogObserver::keeper() { return dialog_.keeping(); }

bool ProfileDialog::deleteFiles(std::string dstDir, const std::vector<std::string>& files)
{
    DialogObserver observer(*this);
    return runDeletePass(std::move(dstDir), files, observer);
}

bool ProfileDialog::copyFiles(std::string srcDir, std::string dstDir, const std::vector<std::string>& files,
                              bool failIfExists)
{
    DialogObserver observer(*this);
    return runCopyPass(std::move(srcDir), std::move(dstDir), files, failIfExists, observer);
}

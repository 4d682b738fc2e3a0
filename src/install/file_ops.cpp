// The dialog's two file list operations: they hand their lists to the
// install and show what it reports.

#include "install/carry_out.h"
#include "platform/fs.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"

void ProfileDialog::DialogObserver::status(const std::string& text) { dialog_.setStatus(text); }

void ProfileDialog::DialogObserver::failed(std::uint32_t code)
{
    platform::setLastError(code);
    reportError("", true);
}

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

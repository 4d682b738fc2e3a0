#include "platform/fs.h"
#include "ui/profile_dialog.h"
#include "util/messages.h"
#include "util/paths.h"

namespace {

constexpr char kSeparator = '\\';
constexpr char kStatusSeparator[] = " -> ";

// The caller's text is a copy of its own: the separator never reaches the caller.
void prepareDirectory(std::string& dir)
{
    if (!dir.empty() && dir.back() != kSeparator) dir += kSeparator;
}

// Profiles list add-pass files that the target may have already, that a
// profile may not ship, or that the user may keep from being written.
bool silentInAddPass(platform::CopyFailure failure)
{
    return failure == platform::CopyFailure::DestinationExists || failure == platform::CopyFailure::NotFound ||
           failure == platform::CopyFailure::AccessDenied;
}

}  // namespace

bool ProfileDialog::deleteFiles(std::string dstDir, const std::vector<std::string>& files)
{
    prepareDirectory(dstDir);
    for (const std::string& entry : files) {
        std::string path = dstDir + entry;
        normalizePath(path);
        setStatus(path);
        if (pathExists(path)) platform::deleteFile(path);  // a failure is passed over
    }
    return true;
}

bool ProfileDialog::copyFiles(std::string srcDir, std::string dstDir, const std::vector<std::string>& files,
                              bool failIfExists)
{
    prepareDirectory(srcDir);
    prepareDirectory(dstDir);
    for (const std::string& entry : files) {
        std::string source = srcDir + entry;
        std::string destination = dstDir + entry;
        normalizePath(source);
        normalizePath(destination);
        setStatus(source + kStatusSeparator + destination);

        // Only the file's own directory is ever created, none above it.
        std::string directory;
        std::string file;
        splitPath(destination, directory, file);
        if (!directory.empty() && !pathExists(directory) && !platform::createDirectory(directory)) {
            reportError("", true);
            return false;
        }
        if (!platform::copyFile(source, destination, failIfExists)) {
            // Decided from the copy's own code, which the box then reports.
            if (failIfExists && silentInAddPass(platform::copyFailureOf(platform::lastError()))) continue;
            reportError("", true);
            return false;
        }
    }
    return true;
}

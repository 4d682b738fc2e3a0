#include "install/run_install.h"

#include "app/profile_format.h"
#include "install/package_record.h"
#include "install/way_back.h"
#include "platform/fs.h"

namespace {

// Tells a stop's code to the result and not to the caller's observer, which
// hears of it once the install has let go of everything.
class PassObserver : public InstallObserver {
public:
    PassObserver(InstallObserver& shown, InstallResult& result) : shown_(shown), result_(result) {}
    void status(const std::string& text) override { shown_.status(text); }
    void failed(std::uint32_t code) override { result_.failure = code; }

private:
    InstallObserver& shown_;
    InstallResult& result_;
};

}  // namespace

InstallResult runInstall(const std::string& targetDir, const Profile& profile, const std::string& packageFile,
                         InstallObserver& observer, StepListener* listener)
{
    InstallResult result;
    PassObserver passes(observer, result);
    {
        // Kept from the first step on, also when a copy stops the install.
        InstallKeeping keeping;
        if (keepingWanted()) keeping.begin(targetDir, profile, packageFile);
        InstallKeeping* keep = keeping.active() ? &keeping : nullptr;
        runDeletePass(targetDir, profile.deleteList, passes, keep, listener);
        result.complete = runCopyPass(profile.dir, targetDir, profile.replaceList, false, passes, keep, listener) &&
                          runCopyPass(profile.dir, targetDir, profile.addList, true, passes, keep, listener);
        if (result.complete && !packageFile.empty()) {
            keeping.keepRecord(packageFile);
            // Asked only for the log: the write itself leaves such a record alone.
            const std::string bytes = listener ? packageRecordBytes(profile) : std::string();
            const bool same = listener && platform::holdsBytes(packageFile, bytes);
            result.recorded = writeTextFile(packageFile, composePackageRecord(profile), std::ios_base::out);
            keeping.recordWritten();
            if (listener && result.recorded) listener->recorded(bytes, same);
        }
        keeping.finish();
        if (listener) listener->ended(!packageFile.empty());
    }
    if (result.failure != 0) observer.failed(result.failure);
    return result;
}

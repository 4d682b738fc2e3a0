#include "install/run_install.h"

#include "app/profile_format.h"
#include "install/package_record.h"
#include "install/way_back.h"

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
                         InstallObserver& observer)
{
    InstallResult result;
    PassObserver passes(observer, result);
    {
        // Kept from the first step on, also when a copy stops the install.
        InstallKeeping keeping;
        if (keepingWanted()) keeping.begin(targetDir, profile, packageFile);
        InstallKeeping* keep = keeping.active() ? &keeping : nullptr;
        runDeletePass(targetDir, profile.deleteList, passes, keep);
        result.complete = runCopyPass(profile.dir, targetDir, profile.replaceList, false, passes, keep) &&
                          runCopyPass(profile.dir, targetDir, profile.addList, true, passes, keep);
        if (result.complete && !packageFile.empty()) {
            keeping.keepRecord(packageFile);
            result.recorded = writeTextFile(packageFile, composePackageRecord(profile), std::ios_base::out);
            keeping.recordWritten();
        }
        keeping.finish();
    }
    if (result.failure != 0) observer.failed(result.failure);
    return result;
}

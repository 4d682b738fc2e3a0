// Hostile command lines. The profiles root is always an empty directory, so
// no run may ever reach the dialog: each must end at start-up, silently, with
// the last "/packg=" and the last other argument kept.

#include "app/installer_app.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string& emptyRoot()
{
    static const std::string root = "/tmp/vendix-fuzz-root-" + std::to_string(::getpid());
    static const bool made = [] {
        ::mkdir(root.c_str(), 0700);
        // Gone when the run ends: nothing is ever written into it.
        std::atexit([] { ::rmdir(root.c_str()); });
        return true;
    }();
    (void)made;
    return root;
}

}  // namespace

// The first byte picks whether the target is an existing directory (so the
// remaining arguments are read) or fuzzed text; the rest, split at NUL bytes,
// are the arguments that follow.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool existingTarget = data[0] & 1;
    std::vector<std::string> pieces(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) pieces.emplace_back();
        else pieces.back() += static_cast<char>(data[i]);
    }
    std::vector<std::string> arguments = {"vendix", emptyRoot()};
    if (existingTarget) arguments.push_back(emptyRoot());
    arguments.insert(arguments.end(), pieces.begin(), pieces.end());

    InstallerApp app;
    app.setCommandLine(arguments);
    if (app.InitInstance() || app.exitStatus() != EXIT_NO_DIALOG) std::abort();
    if (app.getProfilesRoot() != emptyRoot()) std::abort();

    if (existingTarget) {
        std::string packageName, packageFile;
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            if (arguments[i].starts_with("/packg=")) packageName = arguments[i].substr(7);
            else packageFile = arguments[i];
        }
        if (app.getPackageName() != packageName || app.getPackageFile() != packageFile) std::abort();
    }
    return 0;
}

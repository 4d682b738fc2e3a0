// The process: the application object, its one start-up, and the exit status
// that tells a script how the run ended.

#include "app/installer_app.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    InstallerApp app;
    app.setCommandLine(std::vector<std::string>(argv, argv + argc));
    app.InitInstance();
    return app.exitStatus();
}

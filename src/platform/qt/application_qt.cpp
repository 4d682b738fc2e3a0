// Starting the toolkit: which platform, what it prints, which translations,
// and whether anybody can see the windows.

#include "platform/gui_common.h"
#include "platform/qt/window_qt.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gui {
namespace {

// The standard buttons (Yes, No, Cancel) speak the desktop's language, as the
// system's own boxes do; the program's own texts are never translated.
void loadToolkitTranslations(QApplication& application)
{
    auto* translator = new QTranslator(&application);
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), directory))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// The toolkit's own messages (a missing runtime directory, fonts, platform
// plugins that did not load) are not the program's to print; a user who asks
// for them with QT_LOGGING_RULES gets them.
QtMessageHandler g_defaultMessageHandler = nullptr;

void toolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg || qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        if (g_defaultMessageHandler) g_defaultMessageHandler(type, context, message);
        else std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

bool g_noDisplay = false;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The platforms that say so when they cannot start, so that Qt goes on to
// the next one named. Others (eglfs without a DRM device) end the process
// there, which nothing can catch.
bool failsSoftly(const QByteArray& platforms)
{
    static const QByteArrayList kSoft = {"xcb", "wayland", "wayland-egl", "offscreen", "minimal"};
    for (const QByteArray& platform : platforms.split(';'))
        if (!kSoft.contains(platform.left(platform.indexOf(':')))) return false;
    return true;
}

// Whether `platforms` start and show a screen, tried in a child of this
// process that says nothing and ends at once: an abort there is only its own.
bool startsWithAScreen(QByteArray platforms)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        qInstallMessageHandler(quiet);
        static char name[] = "vendix";
        static char option[] = "-platform";
        char* argv[] = {name, option, platforms.data(), nullptr};
        int argc = 3;
        const QGuiApplication application(argc, argv);
        ::_exit(QGuiApplication::primaryScreen() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The platforms to try, as Qt itself would choose them, and then the offscreen
// one, so that a display that cannot be opened means no display rather than
// an abort. A platform the user named is tried first, as it stands; empty
// where that is the offscreen one (the tests drive the dialogs so).
QByteArray platformChoice()
{
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty() && named.contains("offscreen")) return QByteArray();
    if (!named.isEmpty()) return failsSoftly(named) || startsWithAScreen(named) ? named + ";offscreen" : "offscreen";
    QByteArrayList platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        platforms << "wayland";
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) platforms << "xcb";
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << "offscreen";
    else platforms = {"offscreen"};
    return platforms.join(';');
}

// Qt is given the program's name alone, and the platform we chose: every other
// argument is the program's, and Qt must not take one of them for an option
// of its own.
bool startApplication(const char* programName)
{
    if (QCoreApplication::instance()) return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    static std::string name;
    static QByteArray platforms;
    static char platformOption[] = "-platform";
    static char* argv[4] = {};
    static int argc = 1;
    name = programName && *programName ? programName : "vendix";
    argv[0] = name.data();
    platforms = platformChoice();
    if (!platforms.isEmpty()) {
        argv[1] = platformOption;
        argv[2] = platforms.data();
        argc = 3;
    }
    g_defaultMessageHandler = qInstallMessageHandler(toolkitMessage);
    try {
        auto* application = new QApplication(argc, argv);  // lives as long as the process, on purpose
        loadToolkitTranslations(*application);
    } catch (...) {
        return false;
    }
    // Offscreen by our choice, not the user's: nobody sees the windows. A
    // platform without a screen (linuxfb without a frame buffer) has none to show them on.
    g_noDisplay = (!platforms.isEmpty() && QGuiApplication::platformName() == QLatin1String("offscreen")) ||
                  !QGuiApplication::primaryScreen();
    return true;
}

}  // namespace

namespace qt {

bool haveApplication() { return startApplication(nullptr); }

// The platform activates a window some time after asking; the program's
// first handler must already find the focus where DoModal put it.
void activate(QWidget* window)
{
    window->activateWindow();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

}  // namespace qt

void initialize(int& argc, char** argv) { startApplication(argc > 0 ? argv[0] : nullptr); }

bool common::systemShowsWindows() { return qt::haveApplication() && !g_noDisplay; }

}  // namespace gui

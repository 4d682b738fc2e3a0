// The program's bytes for a terminal, decoded as the screen decodes them.
// Needs no QApplication: nothing of the toolkit starts for these texts.

#include "platform/console.h"
#include "platform/qt/text_qt.h"

#include <QtGlobal>


namespace platform {
namespace {

// Plain ASCII reads the same in UTF-8: most of a long report is passed on as it stands.
// One pass without an early way out, which the compiler can do many bytes at a time.
bool isAscii(std::string_view bytes)
{
    unsigned char seen = 0;
    for (const char c : bytes) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// The output is the program's alone: a decoder's complaint has no place in it.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

std::string textForFile(std::string_view bytes)
{
    if (isAscii(bytes)) return std::string(bytes);
    static const bool quieted = [] {
        if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) qInstallMessageHandler(quiet);
        return true;
    }();
    (void)quieted;
    return gui::qt::fromDisplayText(gui::qt::toDisplayText(std::string(bytes)));
}

bool writeTextForTerminal(std::string_view bytes)
{
    if (isAscii(bytes)) return writeStandardOutput(bytes);
    return writeStandardOutput(textForFile(bytes));
}

}  // namespace platform

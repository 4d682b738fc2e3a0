#include "gui_support.h"

#include "util/paths.h"

#include <QApplication>
#include <QTimer>

#include <filesystem>

namespace gui_support {

QDialog* shownDialog(int templateId)
{
    const QString name = QStringLiteral("dialog_%1").arg(templateId);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

void later(std::function<void()> steps) { QTimer::singleShot(0, qApp, std::move(steps)); }

bool runApp(InstallerApp& app, std::vector<std::string> arguments, const std::function<void(QDialog*)>& whileShown)
{
    arguments.insert(arguments.begin(), "vendix");
    app.setCommandLine(arguments);
    bool shown = false;
    later([&] {
        QDialog* dialog = shownDialog(102);
        shown = dialog != nullptr;
        if (!dialog) return;
        whileShown(dialog);
        if (QDialog* still = shownDialog(102)) control<QPushButton>(still, 2)->click();
    });
    app.InitInstance();
    // A dialog that never showed leaves the steps queued: drop them.
    QCoreApplication::processEvents();
    return shown;
}

QString onScreen(const std::string& path) { return QString::fromStdString(path).replace('\\', '/'); }

std::string normalized(std::string path)
{
    normalizePath(path);
    return path;
}

const std::string kQuestion = "Opravdu si p\xF8" "ejete nainstalovat zvolen\xFD profil?\n\n";

QString statusText(QDialog* dialog)
{
    QLabel* label = control<QLabel>(dialog, 1001);
    return label ? label->text() : QString();
}

}  // namespace gui_support

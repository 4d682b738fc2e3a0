// The folder and file choosers, and the settings file that remembers the
// last choices: $XDG_CONFIG_HOME/vendix/vendix.conf, an INI file.

#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace gui {
namespace {

constexpr char kChoicesGroup[] = "last";

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vendix/vendix.conf");
}

// File names are bytes to the rest of the program and QString to Qt. This and bytesOf convert with
// Qt's file name coding, not the display text conversion used for captions.
QString nativeName(const std::string& bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string bytesOf(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The folder itself when it is there, else the nearest one above it that is,
// else the user's home: a folder chosen last time may have gone since.
QString existingFolder(const QString& path)
{
    if (path.isEmpty()) return QDir::homePath();
    QString folder = QFileInfo(path).absoluteFilePath();
    // Climbs one parent at a time: for /data/a/b with only /data left, it tries /data/a/b, then
    // /data/a, and returns /data. The root is its own parent, which is what ends the climb if
    // nothing on the way is a directory.
    while (!QFileInfo(folder).isDir()) {
        const QString above = QFileInfo(folder).path();
        if (above == folder) return QDir::homePath();
        folder = above;
    }
    return folder;
}

// Shared end of both choosers. Cancelling, having no display and an empty selection all come back
// as nullopt, so a caller can't tell them apart.
std::optional<std::string> runChooser(QFileDialog& chooser)
{
    if (!qt::haveApplication() || noDisplay()) return std::nullopt;
    chooser.setObjectName(QStringLiteral("chooser"));
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return bytesOf(chosen.front());
}

}  // namespace

std::optional<std::string> chooseFolder(const std::string& caption, const std::string& start)
{
    // Checked before the dialog is built, because a QWidget can't be constructed without a
    // QApplication; the same check in runChooser would come too late.
    if (!qt::haveApplication()) return std::nullopt;
    QFileDialog chooser(nullptr, qt::toDisplayText(caption), existingFolder(nativeName(start)));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    return runChooser(chooser);
}

std::optional<std::string> chooseFileToSave(const std::string& caption, const std::string& start)
{
    if (!qt::haveApplication()) return std::nullopt;
    const QString path = nativeName(start);
    // An empty start stays empty here, so that existingFolder turns it into the home directory.
    const QString folder = path.isEmpty() ? QString() : QFileInfo(path).path();
    QFileDialog chooser(nullptr, qt::toDisplayText(caption), existingFolder(folder));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    // Only the name is selected, since the folder may have been replaced by one above it:
    // /a/b/out.txt with b gone opens /a with out.txt filled in.
    if (!path.isEmpty()) chooser.selectFile(QFileInfo(path).fileName());
    return runChooser(chooser);
}

std::string lastChoice(const std::string& key)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kChoicesGroup));
    // A key never stored reads as an empty string, which the choosers above take as no starting
    // place.
    return bytesOf(settings.value(QString::fromStdString(key)).toString());
}

bool keepLastChoice(const std::string& key, const std::string& value)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kChoicesGroup));
    settings.setValue(QString::fromStdString(key), nativeName(value));
    settings.endGroup();
    // Writes the file now, so that the status read next covers the write itself and not just the
    // change in memory.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace gui

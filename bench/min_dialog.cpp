// The least a Qt Widgets program does to build a dialog like vendix's: the
// application, a dialog with a list, a status line and two buttons, then exit.
// The dialog is never shown, as in an unattended vendix run.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("vendix"));
    dialog.resize(300, 200);
    auto* list = new QListWidget(&dialog);
    list->setGeometry(10, 10, 200, 150);
    list->addItem(QStringLiteral("Empty"));
    auto* status = new QLabel(&dialog);
    status->setGeometry(10, 170, 280, 20);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setGeometry(220, 10, 70, 24);
    auto* cancel = new QPushButton(QStringLiteral("Storno"), &dialog);
    cancel->setGeometry(220, 40, 70, 24);
    list->setCurrentRow(0);
    return 0;
}

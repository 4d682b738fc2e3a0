#pragma once
// What the Qt backend's files share: the window of one modal run and the
// helpers its pieces call one another through. Nothing outside qt/ includes it.

#include "platform/gui.h"
#include "platform/gui_common.h"

#include "res/resources.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPointer>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QPaintEvent;

namespace gui {

namespace qt {

constexpr int kIconSize = 32;

// The toolkit, started on first use, so that a start-up that ends silently
// never needs a display. False when it cannot be started.
bool haveApplication();

// Makes `window` the active one now rather than when the platform gets to it.
void activate(QWidget* window);

// Shows every text the program set and the screen still holds back.
void flushAllTexts();

// The program's icon at `size` pixels, else its largest image.
QImage iconImage(int id, int size);
// Every image of the icon, for a window's title bar and task bar.
QIcon windowIcon(int id);

// The controls of a template, built as its styles say.
QListWidget* createListBox(const res::ControlTemplate& control, QWidget* parent);
QLabel* createStaticText(const std::string& text, QWidget* parent);

// A text the program set in a static text, as the screen shows it: decoded,
// with the system's own path separator.
QString toScreenText(const std::string& bytes);

}  // namespace qt

struct Dialog::Window {
    class Widget;

    enum class MessageKind { None, SysCommand, Paint };
    struct Message {
        MessageKind kind = MessageKind::None;
        unsigned sysCommand = 0;
        QPaintEvent* paint = nullptr;
    };

    // The text of a control with an id. `bytes` is what the program last gave
    // (or the template's text); `shown` is what the control displays. They
    // differ while a status paint is held back.
    struct Text {
        QPointer<QWidget> control;
        std::string bytes;
        std::string shown;
        std::string initial;  // the template's
    };

    Window(Dialog& dialog, const res::DialogTemplate& layout, Window* ownerWindow);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // common::runHandler; then, unless inside a paint, shows the texts it set.
    template <typename F> void handle(Message message, F&& handler, bool flush = true);
    void command(int id);
    void systemCommand(unsigned id);
    void paint(QPaintEvent* event);
    void openMenu(const QPoint& globalPos);
    void end(int code);

    void createMenu();
    void layOut();
    void setText(int id, const std::string& bytes);
    const std::string* text(int id) const;
    void showText(Text& text, bool paintNow);
    void flushTexts();
    QListWidget* listBox(int id) const;

    Dialog& dialog;
    const res::DialogTemplate& layoutTemplate;
    std::vector<std::pair<QPointer<QWidget>, const res::ControlTemplate*>> placed;  // template order
    bool laidOut = false;
    QPointer<Widget> widget;
    std::map<int, QPointer<QWidget>> controls;  // by id; the first control of an id
    std::map<int, Text> texts;
    QPointer<QWidget> firstTabStop;
    std::optional<Menu> menu;

    QEventLoop loop;
    bool running = false;
    bool ended = false;
    int result = -1;
    std::exception_ptr error;
    Message current;

    QElapsedTimer lastPaint;
    qint64 paintIntervalNs = 16'000'000;  // until the screen's refresh rate is known
};

class Dialog::Window::Widget : public QDialog {
public:
    Widget(Window& window, QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags), window_(window) {}

    void paintDefault(QPaintEvent* event) { QDialog::paintEvent(event); }

    // Only EndDialog ends a run: Qt's own ways of finishing a dialog become
    // the commands they stand for.
    void done(int) override {}
    void accept() override { window_.command(IDOK); }
    void reject() override { window_.command(IDCANCEL); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Shift+F10 and the Menu key, seen by the dialog and by each of its controls.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Window& window_;
};

template <typename F> void Dialog::Window::handle(Message message, F&& handler, bool flush)
{
    common::runHandler(*this, message, std::forward<F>(handler));
    if (flush) qt::flushAllTexts();
}

}  // namespace gui

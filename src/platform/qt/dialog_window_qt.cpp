// The window of one modal run: its controls, their texts, its layout, and the
// program's handlers run as the messages they stand for. Program code runs
// only through the Dialog's virtual handlers, and every exception it throws
// is carried back out of DoModal rather than through Qt's event dispatch.

#include "platform/gui_common.h"
#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace gui {
namespace {

using qt::fromDisplayText;
using qt::toDisplayText;

// a * b / c rounded to nearest, halves away from zero; -1 when c is 0.
int mulDiv(int a, int b, int c)
{
    if (c == 0) return -1;
    long long n = static_cast<long long>(a) * b;
    long long d = c;
    const bool negative = (n < 0) != (d < 0);
    if (n < 0) n = -n;
    if (d < 0) d = -d;
    const long long q = (n + d / 2) / d;
    return static_cast<int>(negative ? -q : q);
}

std::string bytesOf(std::string_view text) { return std::string(text); }

}  // namespace

Dialog::Window::Window(Dialog& dialog, const res::DialogTemplate& tmpl, Window* ownerWindow)
    : dialog(dialog), layoutTemplate(tmpl)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((tmpl.style & res::WS_CAPTION) == res::WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (tmpl.style & res::WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

    QWidget* parentWidget = ownerWindow ? ownerWindow->widget.data() : nullptr;
    widget = new Widget(*this, parentWidget, flags);
    widget->setObjectName(QStringLiteral("dialog_%1").arg(tmpl.id));
    // A run without an owner stays non-modal so that the message boxes it
    // shows leave it usable; an owned one blocks its owner only.
    widget->setWindowModality(parentWidget ? Qt::WindowModal : Qt::NonModal);
    widget->setWindowTitle(toDisplayText(bytesOf(tmpl.caption)));
    widget->setSizeGripEnabled(false);

    QWidget* previousTabStop = nullptr;
    int nextIndex = 0;
    for (const res::ControlTemplate& c : tmpl.controls) {
        const int index = nextIndex++;
        const bool tabStop = (c.style & res::WS_TABSTOP) != 0;
        QWidget* control = nullptr;
        switch (c.kind) {
        case res::ControlKind::PushButton: {
            auto* button = new QPushButton(toDisplayText(bytesOf(c.text)), widget);
            button->setAutoDefault(true);
            if ((c.style & 0x0F) == res::BS_DEFPUSHBUTTON) button->setDefault(true);
            button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked, widget, [this, id] { command(id); });
            control = button;
            break;
        }
        case res::ControlKind::ListBox: {
            QListWidget* list = qt::createListBox(c, widget);
            list->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            control = list;
            break;
        }
        case res::ControlKind::StaticText: {
            control = qt::createStaticText(bytesOf(c.text), widget);
            break;
        }
        case res::ControlKind::StaticIcon: {
            auto* label = new QLabel(widget);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setFocusPolicy(Qt::NoFocus);
            control = label;
            break;
        }
        }
        if (!control) continue;
        placed.emplace_back(control, &c);
        if (!c.accessibleName.empty()) control->setAccessibleName(toDisplayText(bytesOf(c.accessibleName)));
        control->setObjectName(c.id >= 0 ? QStringLiteral("control_%1").arg(c.id)
                                         : QStringLiteral("static_%1").arg(index));
        if (c.id >= 0) {
            controls.emplace(c.id, control);
            if (c.kind == res::ControlKind::StaticText || c.kind == res::ControlKind::PushButton)
                texts.emplace(c.id, Text{control, bytesOf(c.text), bytesOf(c.text), bytesOf(c.text)});
        }
        if (tabStop) {
            if (!firstTabStop) firstTabStop = control;
            if (previousTabStop) QWidget::setTabOrder(previousTabStop, control);
            previousTabStop = control;
        }
    }

    if (tmpl.style & res::WS_SYSMENU) createMenu();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const qreal rate = screen->refreshRate();
        if (rate >= 1.0 && rate <= 1000.0) paintIntervalNs = static_cast<qint64>(1e9 / rate);
    }
}

// Sizes come from the font's metrics, and measuring a font starts the whole
// font database: left until the window is first shown, so that a run that
// ends before then (an unattended install) never pays for it.
void Dialog::Window::layOut()
{
    if (laidOut || !widget) return;
    laidOut = true;
    const QFont font(QString::fromUtf8(layoutTemplate.fontName.data(),
                                       static_cast<qsizetype>(layoutTemplate.fontName.size())),
                     layoutTemplate.pointSize);
    widget->setFont(font);
    const QFontMetrics metrics(font, widget);
    const int alphabetWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (alphabetWidth / 26 + 1) / 2;
    const int baseY = metrics.height();
    const auto toX = [baseX](int units) { return mulDiv(units, baseX, 4); };
    const auto toY = [baseY](int units) { return mulDiv(units, baseY, 8); };

    widget->setFixedSize(toX(layoutTemplate.cx), toY(layoutTemplate.cy));
    for (const auto& [control, c] : placed) {
        if (!control) continue;
        const QRect rect(toX(c->x), toY(c->y), toX(c->cx), toY(c->cy));
        control->setGeometry(rect);
        if (c->kind != res::ControlKind::StaticIcon) continue;
        QImage image = qt::iconImage(c->icon, qt::kIconSize);
        // Shrunk only when the control is smaller than the icon, and never out of proportion.
        if (!image.isNull() && (rect.width() < image.width() || rect.height() < image.height()))
            image = image.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (auto* label = qobject_cast<QLabel*>(control.data())) label->setPixmap(QPixmap::fromImage(image));
    }
}

Dialog::Window::~Window() { delete widget.data(); }

void Dialog::Window::command(int id)
{
    if (id == IDOK) handle({}, [this] { dialog.OnOK(); });
    else if (id == IDCANCEL) handle({}, [this] { dialog.OnCancel(); });
}

void Dialog::Window::systemCommand(unsigned id)
{
    handle({MessageKind::SysCommand, id, nullptr}, [this, id] { dialog.OnSysCommand(id, 0); });
}

void Dialog::Window::paint(QPaintEvent* event)
{
    // No flush here: a flush repaints, which must not happen inside a paint.
    handle({MessageKind::Paint, 0, event}, [this] { dialog.OnPaint(); }, false);
}

void Dialog::Window::end(int code)
{
    ended = true;
    result = code;
    // The window goes at once, though the handler that ended it may still run.
    if (widget && widget->isVisible()) widget->hide();
    // Inside a nested loop this only marks ours; it stops once control is back in it.
    if (running) loop.quit();
}

void Dialog::Window::setText(int id, const std::string& bytes)
{
    const auto it = texts.find(id);
    if (it == texts.end()) return;
    Text& entry = it->second;
    entry.bytes = bytes;
    if (entry.bytes == entry.shown) return;
    if (!qobject_cast<QLabel*>(entry.control.data())) {
        showText(entry, false);
        return;
    }
    // A status line may change thousands of times inside one handler: paint
    // at most once per screen refresh and hold the rest back for the flush.
    if (!widget || !widget->isVisible()) return;
    if (!lastPaint.isValid() || lastPaint.nsecsElapsed() >= paintIntervalNs) {
        showText(entry, true);
        lastPaint.start();
    }
}

const std::string* Dialog::Window::text(int id) const
{
    const auto it = texts.find(id);
    return it == texts.end() ? nullptr : &it->second.bytes;
}

void Dialog::Window::showText(Text& entry, bool paintNow)
{
    entry.shown = entry.bytes;
    QWidget* control = entry.control.data();
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const QString shown = qt::toScreenText(entry.bytes);
        label->setText(shown);
        // A label named for what it is tells a screen reader its text as the description.
        if (!label->accessibleName().isEmpty()) label->setAccessibleDescription(shown);
        if (paintNow && label->isVisible()) label->repaint();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(toDisplayText(entry.bytes));
    }
}

void Dialog::Window::flushTexts()
{
    const bool visible = widget && widget->isVisible();
    bool painted = false;
    for (auto& [id, entry] : texts) {
        if (entry.bytes == entry.shown) continue;
        showText(entry, visible && current.kind != MessageKind::Paint);
        painted = painted || visible;
    }
    if (painted) lastPaint.start();
}

// The static texts the program has set, as a person would read them: the
// status line, whose paths are written with the system's own separator.
std::vector<std::string> common::programTexts(const Dialog::Window& window)
{
    std::vector<std::string> shown;
    for (const auto& [id, entry] : window.texts) {
        if (!qobject_cast<QLabel*>(entry.control.data()) || entry.bytes.empty() || entry.bytes == entry.initial)
            continue;
        shown.push_back(fromDisplayText(qt::toScreenText(entry.bytes)));
    }
    return shown;
}

void Dialog::Window::Widget::closeEvent(QCloseEvent* event)
{
    event->ignore();
    window_.systemCommand(SC_CLOSE);
}

void qt::flushAllTexts()
{
    for (Dialog* dialog : common::activeDialogs())
        if (Dialog::Window* window = dialog->window()) window->flushTexts();
}

}  // namespace gui

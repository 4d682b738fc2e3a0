// The Qt Widgets backend of platform/gui.h. Windows are built from the
// templates in res/; program code runs only through the Dialog's virtual
// handlers, and every exception it throws is carried back out of DoModal
// rather than through Qt's event dispatch.

#include "platform/gui.h"
#include "platform/console.h"
#include "platform/gui_common.h"

#include "platform/qt/text_qt.h"
#include "res/resources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>
#include <QTranslator>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace gui {
namespace {

using qt::fromDisplayText;
using qt::toDisplayText;

constexpr int kIconSize = 32;
constexpr qint64 kDefaultPaintIntervalNs = 16'000'000;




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

// The platforms to try, as Qt itself would choose them, and then the offscreen
// one, so that a display that cannot be opened means no display rather than
// an abort. Empty when the user named a platform: that one is taken as it is.
QByteArray platformChoice()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return {};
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
    // Offscreen by our choice, not the user's: nobody sees the windows.
    g_noDisplay = !platforms.isEmpty() && QGuiApplication::platformName() == QLatin1String("offscreen");
    return true;
}

// Started on first use, so that a start-up that ends silently never needs a display.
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

QImage toImage(const res::IconImage& image)
{
    QImage out(image.size, image.size, QImage::Format_ARGB32);
    for (int y = 0; y < image.size; ++y)
        for (int x = 0; x < image.size; ++x) out.setPixel(x, y, res::iconPixel(image, x, y));
    return out;
}

// The image of `size` pixels, else the largest there is.
QImage iconImage(int id, int size)
{
    const std::span<const res::IconImage> images = res::findIcon(id);
    if (images.empty()) return {};
    for (const res::IconImage& image : images)
        if (image.size == size) return toImage(image);
    return toImage(images.front());
}

QIcon windowIcon(int id)
{
    QIcon icon;
    for (const res::IconImage& image : res::findIcon(id)) icon.addPixmap(QPixmap::fromImage(toImage(image)));
    return icon;
}

void flushAllTexts();

// Wraps at word boundaries as a static text does, and inside a word that is
// wider than the line on its own: status lines show long paths.
class StaticText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QTextOption option(alignment());
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(QRectF(contentsRect()), text(), option);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The window of one modal run.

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

    // Runs one of the program's handlers with `message` as the one being
    // processed. An exception ends the run and is rethrown by DoModal.
    template <typename F> void handle(Message message, F&& handler, bool flush = true);
    void command(int id);
    void systemCommand(unsigned id);
    void paint(QPaintEvent* event);
    void openMenu(const QPoint& globalPos);
    void end(int code);

    void layOut();
    void setText(int id, const std::string& bytes);
    const std::string* text(int id) const;
    void showText(Text& text, bool paintNow);
    void flushTexts();
    std::vector<std::string> programTexts() const;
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
    qint64 paintIntervalNs = kDefaultPaintIntervalNs;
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
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        window_.systemCommand(SC_CLOSE);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (event->reason() != QContextMenuEvent::Mouse || !window_.menu) {
            event->ignore();
            return;
        }
        event->accept();
        window_.openMenu(event->globalPos());
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (isMinimized()) window_.paint(event);
        else QDialog::paintEvent(event);
    }

    // Shift+F10 and the Menu key, seen by the dialog and by each of its controls.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && window_.menu) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
                (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
                window_.openMenu(mapToGlobal(QPoint(0, 0)));
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    Window& window_;
};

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
            auto* list = new QListWidget(widget);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setSortingEnabled(false);
            list->setEditTriggers(QAbstractItemView::NoEditTriggers);
            list->setUniformItemSizes(true);
            list->setContextMenuPolicy(Qt::PreventContextMenu);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setVerticalScrollBarPolicy((c.style & res::WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
            if (!(c.style & res::WS_BORDER)) list->setFrameShape(QFrame::NoFrame);
            list->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            control = list;
            break;
        }
        case res::ControlKind::StaticText: {
            auto* label = new StaticText(widget);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setMargin(0);
            label->setIndent(0);
            label->setFocusPolicy(Qt::NoFocus);
            label->setText(toDisplayText(bytesOf(c.text)));
            control = label;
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

    if (tmpl.style & res::WS_SYSMENU) {
        menu.emplace();
        menu->AppendMenu(MF_STRING, SC_CLOSE, "Close");
        // The window manager's own menu is out of reach, so the keys that open
        // it open ours, whichever control has the focus.
        widget->installEventFilter(widget);
        for (QObject* child : widget->children())
            if (child->isWidgetType()) child->installEventFilter(widget);
    }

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
        QImage image = iconImage(c->icon, kIconSize);
        // Shrunk only when the control is smaller than the icon, and never out of proportion.
        if (!image.isNull() && (rect.width() < image.width() || rect.height() < image.height()))
            image = image.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (auto* label = qobject_cast<QLabel*>(control.data())) label->setPixmap(QPixmap::fromImage(image));
    }
}

Dialog::Window::~Window() { delete widget.data(); }

template <typename F> void Dialog::Window::handle(Message message, F&& handler, bool flush)
{
    const Message outer = current;
    current = message;
    try {
        handler();
    } catch (...) {
        if (!error) error = std::current_exception();
        end(-1);
    }
    current = outer;
    if (flush) flushAllTexts();
}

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

void Dialog::Window::openMenu(const QPoint& globalPos)
{
    if (!menu || !widget) return;
    std::optional<unsigned> chosen;
    {
        QMenu popup(widget);
        popup.setObjectName(QStringLiteral("window_menu"));
        for (const Menu::Item& item : menu->items()) {
            if (item.flags & MF_SEPARATOR) {
                popup.addSeparator();
            } else {
                QAction* action = popup.addAction(toDisplayText(item.text));
                action->setData(item.id);
            }
        }
        // An action triggered by any means closes the menu and counts as chosen.
        QObject::connect(&popup, &QMenu::triggered, &popup, [&chosen, &popup](QAction* action) {
            chosen = action->data().toUInt();
            popup.hide();
        });
        popup.exec(globalPos);
    }
    if (chosen) systemCommand(*chosen);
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
        const QString shown = toDisplayText(entry.bytes);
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
std::vector<std::string> Dialog::Window::programTexts() const
{
    std::vector<std::string> shown;
    for (const auto& [id, entry] : texts) {
        if (!qobject_cast<QLabel*>(entry.control.data()) || entry.bytes.empty() || entry.bytes == entry.initial)
            continue;
        std::string text = fromDisplayText(toDisplayText(entry.bytes));
        std::replace(text.begin(), text.end(), '\\', '/');
        shown.push_back(std::move(text));
    }
    return shown;
}

QListWidget* Dialog::Window::listBox(int id) const
{
    const auto it = controls.find(id);
    return it == controls.end() ? nullptr : qobject_cast<QListWidget*>(it->second.data());
}

namespace {

void flushAllTexts()
{
    for (Dialog* dialog : common::activeDialogs())
        if (Dialog::Window* window = dialog->window()) window->flushTexts();
}

QListWidget* boundList(const Dialog* dialog, int id)
{
    if (!dialog) return nullptr;
    const Dialog::Window* window = dialog->window();
    return window ? window->listBox(id) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

void initialize(int& argc, char** argv) { startApplication(argc > 0 ? argv[0] : nullptr); }

bool noDisplay() { return common::simulatingNoDisplay() || !haveApplication() || g_noDisplay; }

Icon loadIcon(int resourceId) { return res::findIcon(resourceId).empty() ? Icon{} : Icon{resourceId}; }

std::string loadString(unsigned id) { return std::string(res::findString(id)); }

int iconWidth() { return kIconSize; }
int iconHeight() { return kIconSize; }

// ---------------------------------------------------------------------------

int ListBox::AddString(const std::string& text)
{
    QListWidget* list = boundList(dialog_, id_);
    if (!list) return -1;
    try {
        list->addItem(toDisplayText(text));
        return list->count() - 1;
    } catch (...) {
        return -1;
    }
}

int ListBox::GetCount() const
{
    const QListWidget* list = boundList(dialog_, id_);
    return list ? list->count() : -1;
}

int ListBox::SetCurSel(int index)
{
    QListWidget* list = boundList(dialog_, id_);
    if (!list) return -1;
    if (index == -1) {
        list->clearSelection();
        list->setCurrentRow(-1);
        return -1;
    }
    if (index < 0 || index >= list->count()) return -1;
    list->setCurrentRow(index);
    list->scrollToItem(list->item(index));
    return index;
}

int ListBox::GetCurSel() const
{
    const QListWidget* list = boundList(dialog_, id_);
    if (!list) return -1;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

bool Menu::AppendMenu(unsigned flags, unsigned id, const std::string& text)
{
    items_.push_back({flags, id, (flags & MF_SEPARATOR) ? std::string() : text});
    return true;
}

// ---------------------------------------------------------------------------

struct PaintDC::State {
    QPointer<QWidget> widget;
    std::unique_ptr<QPainter> painter;  // only while the dialog's paint is being processed
};

PaintDC::PaintDC(Dialog& dialog) : state_(std::make_unique<State>())
{
    Dialog::Window* window = dialog.window();
    if (window && window->widget && window->current.kind == Dialog::Window::MessageKind::Paint) {
        state_->widget = window->widget.data();
        state_->painter = std::make_unique<QPainter>(state_->widget.data());
    }
}

PaintDC::~PaintDC() = default;

void PaintDC::eraseIconBackground()
{
    if (state_->painter && state_->widget)
        state_->painter->fillRect(state_->widget->rect(), state_->widget->palette().window());
}

void PaintDC::DrawIcon(int x, int y, Icon icon)
{
    if (state_->painter && icon) state_->painter->drawImage(QPoint(x, y), iconImage(icon.resourceId, kIconSize));
}

// ---------------------------------------------------------------------------




Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog()
{
    std::vector<Dialog*>& stack = common::activeDialogs();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

int Dialog::DoModal()
{
    if (window_ || !haveApplication()) return -1;
    const res::DialogTemplate* layout = res::findDialog(templateId_);
    if (!layout) return -1;

    Dialog* owner = parent_ ? parent_ : active();
    std::vector<Dialog*>& stack = common::activeDialogs();
    int result = -1;
    std::exception_ptr error;
    try {
        window_ = std::make_unique<Window>(*this, *layout, owner ? owner->window() : nullptr);
        stack.push_back(this);
        Window& window = *window_;
        window.handle({}, [this] { OnInitDialog(); });
        if (!window.ended && noDisplay()) window.end(IDNODISPLAY);
        if (!window.ended) {
            window.layOut();
            window.widget->show();
            window.widget->raise();
            if (window.firstTabStop) window.firstTabStop->setFocus(Qt::TabFocusReason);
            activate(window.widget);
            if (!window.ended) {
                window.running = true;
                window.loop.exec();
                window.running = false;
            }
            // The loop also stops when the application is told to quit.
            if (!window.ended) window.end(-1);
        }
        result = window.result;
        error = window.error;
    } catch (...) {
        result = -1;
    }

    QWidget* ownerWidget = nullptr;
    if (owner && owner->window()) ownerWidget = owner->window()->widget.data();
    if (window_ && window_->widget) window_->widget->hide();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    window_.reset();
    if (ownerWidget && ownerWidget->isVisible()) activate(ownerWidget);

    if (error) std::rethrow_exception(error);
    return result;
}


void Dialog::EndDialog(int result)
{
    if (window_) window_->end(result);
}

Menu* Dialog::GetSystemMenu(bool revert)
{
    if (!window_ || !window_->menu) return nullptr;
    if (revert) {
        window_->menu.emplace();
        window_->menu->AppendMenu(MF_STRING, SC_CLOSE, "Close");
        return nullptr;
    }
    return &*window_->menu;
}

void Dialog::SetIcon(Icon icon, bool bigIcon)
{
    (void)bigIcon;  // one QIcon holds every size
    if (!window_ || !window_->widget) return;
    window_->widget->setWindowIcon(icon ? windowIcon(icon.resourceId) : QIcon());
}

bool Dialog::IsIconic() const { return window_ && window_->widget && window_->widget->isMinimized(); }

Rect Dialog::GetClientRect() const
{
    if (!window_ || !window_->widget) return {};
    return {0, 0, window_->widget->width(), window_->widget->height()};
}








void Dialog::Default()
{
    if (!window_) return;
    Window& window = *window_;
    switch (window.current.kind) {
    case Window::MessageKind::SysCommand:
        // The low four bits of a system command are the system's own.
        if ((window.current.sysCommand & 0xFFF0) == SC_CLOSE) window.command(IDCANCEL);
        break;
    case Window::MessageKind::Paint:
        if (window.widget && window.current.paint) window.widget->paintDefault(window.current.paint);
        break;
    case Window::MessageKind::None:
        break;
    }
}


void DDX_Text(DataExchange& dx, int id, std::string& value)
{
    Dialog::Window* window = dx.m_dialog.window();
    if (!window) return;
    if (!dx.m_bSaveAndValidate) {
        try {
            window->setText(id, value);
        } catch (...) {
        }
    } else if (const std::string* bytes = window->text(id)) {
        value = *bytes;
    }
}

// ---------------------------------------------------------------------------

namespace {

struct BoxButtons {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
};

BoxButtons boxButtons(unsigned style)
{
    if ((style & 0x0F) == MB_YESNOCANCEL)
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel};
    return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

QMessageBox::Icon boxIcon(unsigned style)
{
    switch (style & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int resultOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return 0;
    }
}

// The buttons in the order the box lays them out.
std::vector<std::string> buttonTexts(const QMessageBox& box)
{
    const QList<QAbstractButton*> buttons = box.buttons();
    std::vector<std::string> texts;
    if (const auto* buttonBox = box.findChild<QDialogButtonBox*>()) {
        if (const QLayout* layout = buttonBox->layout()) {
            for (int i = 0; i < layout->count(); ++i) {
                auto* button = qobject_cast<QAbstractButton*>(layout->itemAt(i)->widget());
                if (button && buttons.contains(button)) texts.push_back(fromDisplayText(button->text()));
            }
        }
    }
    if (texts.size() != static_cast<std::size_t>(buttons.size())) {
        texts.clear();
        for (const QAbstractButton* button : buttons) texts.push_back(fromDisplayText(button->text()));
    }
    return texts;
}

}  // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style)
{
    if (!haveApplication()) return 0;
    try {
        // The program's status line must be current before anything covers it.
        flushAllTexts();

        QMessageBox box;
        box.setObjectName(QStringLiteral("message_box"));
        box.setWindowModality(Qt::NonModal);
        box.setWindowTitle(toDisplayText(caption));
        box.setTextFormat(Qt::PlainText);
        box.setText(toDisplayText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        box.setIcon(boxIcon(style));
        const BoxButtons buttons = boxButtons(style);
        box.setStandardButtons(buttons.buttons);
        box.setDefaultButton(buttons.defaultButton);
        box.setEscapeButton(buttons.escapeButton);

        if (const std::optional<int> answer = common::takeQueuedAnswer()) {
            MessageBoxRecord record;
            record.text = text;
            record.caption = caption;
            record.style = style;
            record.buttons = buttonTexts(box);
            if (const QAbstractButton* button = box.defaultButton()) record.defaultButton = fromDisplayText(button->text());
            if (const QAbstractButton* button = box.escapeButton()) record.escapeButton = fromDisplayText(button->text());
            common::recordMessageBox(std::move(record));
            return *answer;
        }
        if (noDisplay()) {
            std::vector<std::string> shown;
            for (Dialog* dialog : common::activeDialogs())
                if (const Dialog::Window* window = dialog->window())
                    for (std::string& text : window->programTexts()) shown.push_back(std::move(text));
            platform::writeStandardError(
                common::textForNobody(shown, fromDisplayText(toDisplayText(caption)), fromDisplayText(toDisplayText(text))));
            return 0;  // as a box that could not be shown
        }

        QEventLoop loop;
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        box.show();
        box.raise();
        activate(&box);
        loop.exec();
        if (box.isVisible()) {  // the application was told to quit
            box.hide();
            return 0;
        }
        if (QAbstractButton* clicked = box.clickedButton()) return resultOf(box.standardButton(clicked));
        return resultOf(buttons.escapeButton);
    } catch (...) {
        return 0;
    }
}



}  // namespace gui

// The window's menu: its items, and the ways it opens (a right click, Shift+F10
// and the Menu key), since the window manager's own menu is out of reach.

#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace gui {

void Dialog::Window::createMenu()
{
    menu.emplace();
    menu->AppendMenu(MF_STRING, SC_CLOSE, "Close");
    // The keys that open the window manager's menu open ours, whichever
    // control has the focus.
    widget->installEventFilter(widget);
    for (QObject* child : widget->children())
        if (child->isWidgetType()) child->installEventFilter(widget);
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
                QAction* action = popup.addAction(qt::toDisplayText(item.text));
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

void Dialog::Window::Widget::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Mouse || !window_.menu) {
        event->ignore();
        return;
    }
    event->accept();
    window_.openMenu(event->globalPos());
}

bool Dialog::Window::Widget::eventFilter(QObject* watched, QEvent* event)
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

bool Menu::AppendMenu(unsigned flags, unsigned id, const std::string& text)
{
    items_.push_back({flags, id, (flags & MF_SEPARATOR) ? std::string() : text});
    return true;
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

}  // namespace gui

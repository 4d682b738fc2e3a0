// The list box control: the list of profiles.

#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QItemSelectionModel>
#include <QListWidget>

namespace gui {
namespace {

// A single-selection list box on Windows never lets the user leave it with no
// row selected; Qt's lets Ctrl+click and Ctrl+Space clear the selection, and
// OK would then do nothing. Only the program may clear it.
class ListBoxWidget : public QListWidget {
public:
    explicit ListBoxWidget(QWidget* parent) : QListWidget(parent)
    {
        QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         [this](const QItemSelection&, const QItemSelection& deselected) { keepOneSelected(deselected); });
    }

    void clearSelectionByProgram()
    {
        programClears_ = true;
        clearSelection();
        setCurrentRow(-1);
        programClears_ = false;
    }

private:
    void keepOneSelected(const QItemSelection& deselected)
    {
        if (programClears_ || count() == 0 || selectionModel()->hasSelection()) return;
        QModelIndex row = deselected.isEmpty() ? currentIndex() : deselected.indexes().front();
        if (!row.isValid()) row = model()->index(0, 0);
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    }

    bool programClears_ = false;
};

QListWidget* boundList(const Dialog* dialog, int id)
{
    if (!dialog) return nullptr;
    const Dialog::Window* window = dialog->window();
    return window ? window->listBox(id) : nullptr;
}

}  // namespace

namespace qt {

QListWidget* createListBox(const res::ControlTemplate& c, QWidget* parent)
{
    auto* list = new ListBoxWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformItemSizes(true);
    list->setContextMenuPolicy(Qt::PreventContextMenu);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy((c.style & res::WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (!(c.style & res::WS_BORDER)) list->setFrameShape(QFrame::NoFrame);
    return list;
}

}  // namespace qt

QListWidget* Dialog::Window::listBox(int id) const
{
    const auto it = controls.find(id);
    return it == controls.end() ? nullptr : qobject_cast<QListWidget*>(it->second.data());
}

int ListBox::AddString(const std::string& text)
{
    QListWidget* list = boundList(dialog_, id_);
    if (!list) return -1;
    try {
        list->addItem(qt::toDisplayText(text));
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
        static_cast<ListBoxWidget*>(list)->clearSelectionByProgram();
        return -1;
    }
    if (index < 0 || index >= list->count()) return -1;
    list->setCurrentRow(index);
    // A list not shown yet scrolls to its current row once it is (Qt's own
    // auto-scroll). Scrolling now would lay the rows out, and measuring their
    // font starts the whole font database, which an unattended install never needs.
    if (list->isVisible()) list->scrollToItem(list->item(index));
    return index;
}

int ListBox::GetCurSel() const
{
    const QListWidget* list = boundList(dialog_, id_);
    if (!list) return -1;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

}  // namespace gui

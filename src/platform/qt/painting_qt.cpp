// The program's icon, and the painting of the minimised dialog.

#include "platform/qt/window_qt.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <memory>
#include <span>

namespace gui {

namespace {

// Copies a square image pixel by pixel; iconPixel's values are taken as 0xAARRGGBB with alpha not
// premultiplied.
QImage toImage(const res::IconImage& image)
{
    QImage out(image.size, image.size, QImage::Format_ARGB32);
    for (int y = 0; y < image.size; ++y)
        for (int x = 0; x < image.size; ++x) out.setPixel(x, y, res::iconPixel(image, x, y));
    return out;
}

}  // namespace

namespace qt {

// An exact size wins; otherwise the first image is returned unscaled, so it is the largest only if
// findIcon lists that one first. An id without images gives a null QImage.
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

}  // namespace qt

// An Icon carries just the id; the images are looked up again whenever it is drawn or set on a
// window.
Icon loadIcon(int resourceId) { return res::findIcon(resourceId).empty() ? Icon{} : Icon{resourceId}; }

int iconWidth() { return qt::kIconSize; }
int iconHeight() { return qt::kIconSize; }

void Dialog::Window::Widget::paintEvent(QPaintEvent* event)
{
    // Only a minimised dialog hands its painting to the program's handler; otherwise QDialog
    // paints as usual.
    if (isMinimized()) window_.paint(event);
    else QDialog::paintEvent(event);
}

// The painter is declared last and so destroyed first, before the pointer to its widget.
struct PaintDC::State {
    QPointer<QWidget> widget;
    std::unique_ptr<QPainter> painter;  // only while the dialog's paint is being processed
};

PaintDC::PaintDC(Dialog& dialog) : state_(std::make_unique<State>())
{
    Dialog::Window* window = dialog.window();
    // Qt allows painting on a widget only during its paint event. For any other message the
    // painter stays null, and the drawing methods do nothing.
    if (window && window->widget && window->current.kind == Dialog::Window::MessageKind::Paint) {
        state_->widget = window->widget.data();
        state_->painter = std::make_unique<QPainter>(state_->widget.data());
    }
}

// Defined here, where State is a complete type, as unique_ptr needs to delete it.
PaintDC::~PaintDC() = default;

void PaintDC::eraseIconBackground()
{
    if (state_->painter && state_->widget)
        state_->painter->fillRect(state_->widget->rect(), state_->widget->palette().window());
}

void PaintDC::DrawIcon(int x, int y, Icon icon)
{
    if (state_->painter && icon) state_->painter->drawImage(QPoint(x, y), qt::iconImage(icon.resourceId, qt::kIconSize));
}

void Dialog::SetIcon(Icon icon, bool bigIcon)
{
    (void)bigIcon;  // one QIcon holds every size
    if (!window_ || !window_->widget) return;
    window_->widget->setWindowIcon(icon ? qt::windowIcon(icon.resourceId) : QIcon());
}

bool Dialog::IsIconic() const { return window_ && window_->widget && window_->widget->isMinimized(); }

Rect Dialog::GetClientRect() const
{
    // With no window the rectangle is empty; otherwise it starts at 0, 0 and leaves out the window
    // frame.
    if (!window_ || !window_->widget) return {};
    return {0, 0, window_->widget->width(), window_->widget->height()};
}

}  // namespace gui

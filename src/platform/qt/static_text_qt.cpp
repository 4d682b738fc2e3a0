// The static text control: the status line among others.

#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>

namespace gui::qt {
namespace {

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

// The program writes every path with backslashes and keeps it so; a person
// on Linux reads paths with slashes.
QString toScreenText(const std::string& bytes)
{
    QString text = toDisplayText(bytes);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

QLabel* createStaticText(const std::string& text, QWidget* parent)
{
    auto* label = new StaticText(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(0);
    label->setIndent(0);
    label->setFocusPolicy(Qt::NoFocus);
    label->setText(toDisplayText(text));
    return label;
}

}  // namespace gui::qt

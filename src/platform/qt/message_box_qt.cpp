// Message boxes: shown owned by no window, answered by a test through the
// seam, or written to standard error when nobody can see them.

#include "platform/gui_common.h"
#include "platform/qt/text_qt.h"
#include "platform/qt/window_qt.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

namespace gui {
namespace {

using qt::fromDisplayText;
using qt::toDisplayText;

// The button set and the two buttons that keys and closing depend on, kept together because
// messageBox needs escapeButton again after the box is gone from the screen.
struct BoxButtons {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
};

// Only the low four bits choose the buttons, and every value other than MB_YESNOCANCEL gets a
// single OK that is both default and escape. MB_YESNOCANCEL | 0x30 gives Yes, No and Cancel here,
// while boxIcon reads the 0x30 as Warning.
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

// A button outside these four gives 0, the value messageBox also returns when no box could be
// shown.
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
    // buttons() need not follow the order on screen, so the texts are read from the button box's
    // layout. Its spacers have no widget and drop out at the cast.
    if (const auto* buttonBox = box.findChild<QDialogButtonBox*>()) {
        if (const QLayout* layout = buttonBox->layout()) {
            for (int i = 0; i < layout->count(); ++i) {
                auto* button = qobject_cast<QAbstractButton*>(layout->itemAt(i)->widget());
                if (button && buttons.contains(button)) texts.push_back(fromDisplayText(button->text()));
            }
        }
    }
    // A count that differs means the layout walk missed or repeated a button; the list is then
    // rebuilt from buttons(), giving up the screen order to keep every button.
    if (texts.size() != static_cast<std::size_t>(buttons.size())) {
        texts.clear();
        for (const QAbstractButton* button : buttons) texts.push_back(fromDisplayText(button->text()));
    }
    return texts;
}

}  // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style)
{
    if (!qt::haveApplication()) return 0;
    try {
        // The program's status line must be current before anything covers it.
        qt::flushAllTexts();

        QMessageBox box;
        box.setObjectName(QStringLiteral("message_box"));
        box.setWindowModality(Qt::NonModal);
        box.setWindowTitle(toDisplayText(caption));
        // Without this Qt guesses the format, and a text that looks like markup would lose its
        // tags.
        box.setTextFormat(Qt::PlainText);
        box.setText(toDisplayText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        box.setIcon(boxIcon(style));
        const BoxButtons buttons = boxButtons(style);
        box.setStandardButtons(buttons.buttons);
        box.setDefaultButton(buttons.defaultButton);
        box.setEscapeButton(buttons.escapeButton);

        // The box is fully built but not yet shown, so the record takes its texts from the real
        // buttons. An answer, even 0, returns here without opening the box.
        const std::optional<int> answer =
            common::answerWithoutPerson(text, caption, style, [&box](MessageBoxRecord& record) {
                record.buttons = buttonTexts(box);
                if (const QAbstractButton* button = box.defaultButton())
                    record.defaultButton = fromDisplayText(button->text());
                if (const QAbstractButton* button = box.escapeButton())
                    record.escapeButton = fromDisplayText(button->text());
            });
        if (answer) return *answer;

        // A local loop makes the call wait although the box is non-modal. The connection comes
        // before show(), so no finish can be missed.
        QEventLoop loop;
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        box.show();
        box.raise();
        qt::activate(&box);
        loop.exec();
        // A finished box is already hidden, so one still visible means the loop was ended from
        // elsewhere and nobody answered.
        if (box.isVisible()) {  // the application was told to quit
            box.hide();
            return 0;
        }
        if (QAbstractButton* clicked = box.clickedButton()) return resultOf(box.standardButton(clicked));
        // Finished without a recorded click: counts as the escape button.
        return resultOf(buttons.escapeButton);
    } catch (...) {
        return 0;
    }
}

}  // namespace gui

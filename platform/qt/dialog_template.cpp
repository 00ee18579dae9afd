/*
 * Builds a live Qt dialog out of a table of controls. The constructor sets the dialog font,
 * measures the dialog units from it, fixes the window size and then has build() turn each row into
 * a widget through makeControl(). build() places, numbers and hides or disables the widget, so
 * makeControl() settles just what depends on the kind. Clicks on the button kinds and the dialog's
 * own reject() meet in onCommand(), which announces the number before it closes on 1 or 2.
 */
#include "platform/qt/dialog_template.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/pictures.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

namespace kelvane {
namespace {

// Centre is tested first and so wins over right when a row has both bits; left is 0, not a bit,
// and is what remains.
Qt::Alignment alignmentOf(unsigned style)
{
    if (style & controlStyle::centre)
        return Qt::AlignHCenter;
    if (style & controlStyle::right)
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

// A static text shows "&x" as an underlined x unless the row says otherwise;
// QLabel does that only with a buddy, which build() gives it.
bool hasAccessKey(const ControlTemplate& row)
{
    return !(row.style & controlStyle::noPrefix) && QString::fromStdString(row.text).contains(u'&');
}

// The recessed panels that group controls in the program's dialogs.
class ShadeFrame final : public QFrame {
public:
    ShadeFrame(QWidget* parent, bool raised) : QFrame(parent), raised_(raised) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int r = width() - 1, b = height() - 1;
        if (raised_) {
            drawRaisedFrame(painter, 0, 0, r, b);
        } else {
            drawSunkenFrame(painter, 0, 0, r, b);
            drawRaisedFrame(painter, 1, 1, r - 1, b - 1);
        }
    }

private:
    bool raised_;
};

// Stands where a drawn control will be attached; draws a plain recess until then.
class Placeholder final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawSunkenFrame(painter, 0, 0, width() - 1, height() - 1);
    }
};

} // namespace

DialogUnits DialogUnits::forFont(const QFont& font)
{
    // The average width of the 52 letters, rounded, and the character cell
    // with ascent and descent each rounded up, as the dialog manager measures them.
    const QFontMetricsF metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits units;
    const int width = static_cast<int>(metrics.horizontalAdvance(alphabet));
    // Dividing by 26 gives twice the average width, so adding 1 and halving rounds to the nearest
    // pixel: 338 pixels give 13, then 7. The floor of 1 keeps sizes from collapsing to nothing.
    units.baseX = std::max(1, (width / 26 + 1) / 2);
    units.baseY = std::max(1, cellHeight(font));
    return units;
}

int DialogUnits::toPixelsX(int du) const
{
    return static_cast<int>(std::lround(du * static_cast<double>(baseX) / 4.0));
}

int DialogUnits::toPixelsY(int du) const
{
    return static_cast<int>(std::lround(du * static_cast<double>(baseY) / 8.0));
}

// Converts both edges and subtracts, so controls that touch in dialog units touch in pixels. With
// baseX 6, x 3 and cx 3 run from pixel 5 up to 9, a width of 4, and a neighbour at x 6 starts at
// 9; converting cx alone would give 5 and overlap it.
QRect DialogUnits::toPixels(int x, int y, int cx, int cy) const
{
    const int left = toPixelsX(x), top = toPixelsY(y);
    return QRect(left, top, toPixelsX(x + cx) - left, toPixelsY(y + cy) - top);
}

void greyTextWhenDisabled(QWidget* dialog)
{
    QPalette palette = dialog->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(255, 255, 255));
    dialog->setPalette(palette);
}

QFont dialogFont(const char* faceName, int points)
{
    // Points to pixels at 96 dpi, as character height.
    const int pixels = static_cast<int>(std::lround(points * 96.0 / 72.0));
    // The minus sign makes programFont() take the number as the pixel size itself: 8 points are
    // 10.67, so 11 pixels. Zero would leave the font's size unset, hence the floor of 1.
    return programFont(QString::fromUtf8(faceName), -std::max(1, pixels));
}

TemplateDialog::TemplateDialog(const DialogTemplate& layout, QWidget* parent)
    : QDialog(parent), resourceId_(layout.resourceId)
{
    setWindowTitle(QString::fromStdString(layout.caption));
    setFont(dialogFont(layout.fontName.c_str(), layout.fontPoints));
    // Must follow setFont(): the window size and the rectangles build() computes rest on these
    // units.
    units_ = DialogUnits::forFont(font());
    QPalette grey = palette();
    grey.setColor(QPalette::Window, colors::lightGrey);
    grey.setColor(QPalette::Button, colors::lightGrey);
    setPalette(grey);
    setAutoFillBackground(true);
    setFixedSize(units_.toPixelsX(layout.cx), units_.toPixelsY(layout.cy));
    build(layout);
}

void TemplateDialog::build(const DialogTemplate& layout)
{
    QLabel* pendingBuddy = nullptr;
    for (const ControlTemplate& row : layout.controls) {
        QWidget* widget = makeControl(row);
        if (!widget)
            continue;
        widget->setGeometry(units_.toPixels(row.x, row.y, row.cx, row.cy));
        setControlId(widget, row.id);
        if (row.style & controlStyle::disabled)
            widget->setEnabled(false);
        // An explicit hide is needed for hidden rows, since showing the dialog would otherwise
        // show them with the other children.
        widget->setVisible(!(row.style & controlStyle::hidden));
        // A label waits here for the next widget that takes focus; frames, group boxes and other
        // labels are passed over. Its access key then moves the focus to that widget, so row order
        // matters.
        if (pendingBuddy && widget->focusPolicy() != Qt::NoFocus) {
            pendingBuddy->setBuddy(widget);
            pendingBuddy = nullptr;
        }
        if (row.kind == ControlKind::text && hasAccessKey(row))
            pendingBuddy = static_cast<QLabel*>(widget);
    }
    // A label whose access key found no control after it shows its text plainly.
    if (pendingBuddy)
        pendingBuddy->setText(pendingBuddy->text().remove(u'&'));
}

// The widget becomes a child of the dialog, which deletes it. A kind outside the enumeration gives
// null, and build() skips the row.
QWidget* TemplateDialog::makeControl(const ControlTemplate& row)
{
    const QString text = QString::fromStdString(row.text);
    const int id = row.id;
    switch (row.kind) {
    case ControlKind::pushButton:
    case ControlKind::defaultPushButton: {
        auto* button = new QPushButton(text, this);
        // Qt makes push buttons in a dialog auto-default, which would let a focused button take
        // Enter from the default one.
        button->setAutoDefault(false);
        button->setDefault(row.kind == ControlKind::defaultPushButton);
        connect(button, &QPushButton::clicked, this, [this, id] { onCommand(id); });
        return button;
    }
    case ControlKind::checkBox: {
        auto* box = new QCheckBox(text, this);
        // Reacts to clicked, not toggled, so code that sets the mark with setChecked() issues no
        // command.
        connect(box, &QCheckBox::clicked, this, [this, id] { onCommand(id); });
        return box;
    }
    case ControlKind::radioButton: {
        // The group stays current for the radio rows that follow, until one with the group style:
        // rows 10 (group), 11, 12 (group), 13 form the pairs 10, 11 and 12, 13.
        if (!radioGroup_ || (row.style & controlStyle::group)) {
            radioGroup_ = new QButtonGroup(this);
            radioGroup_->setExclusive(true);
        }
        auto* radio = new QRadioButton(text, this);
        radio->setAutoExclusive(false);
        radioGroup_->addButton(radio);
        connect(radio, &QRadioButton::clicked, this, [this, id] { onCommand(id); });
        return radio;
    }
    case ControlKind::edit: {
        auto* edit = new QLineEdit(text, this);
        edit->setAlignment(alignmentOf(row.style) | Qt::AlignVCenter);
        edit->setReadOnly(row.style & controlStyle::readOnly);
        edit->setFrame(true);
        edit->setTextMargins(0, 0, 0, 0);
        // Zero leaves Qt's own limit in place. A limit also cuts the text the row began with.
        if (row.maxLength > 0)
            edit->setMaxLength(row.maxLength);
        return edit;
    }
    case ControlKind::text: {
        auto* label = new QLabel(text, this);
        label->setAlignment(alignmentOf(row.style) | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        if (row.style & controlStyle::noPrefix)
            label->setText(text);
        return label;
    }
    case ControlKind::groupBox: return new QGroupBox(text, this);
    case ControlKind::shade: {
        auto* shade = new ShadeFrame(this, row.style & controlStyle::raised);
        // Goes behind the widgets made so far, so a shade row may come after the controls it
        // surrounds without covering them.
        shade->lower();
        return shade;
    }
    case ControlKind::listBox: return new QListWidget(this);
    case ControlKind::comboBox: return new QComboBox(this);
    case ControlKind::ownerDrawn: return new Placeholder(this);
    case ControlKind::pictureFrame: {
        auto* picture = new QLabel(this);
        const QRect rect = units_.toPixels(row.x, row.y, row.cx, row.cy);
        // Id 121 loads picture "1121". The rectangle is worked out here because build() sets the
        // geometry only after this returns.
        picture->setPixmap(loadPicture(QString::number(1000 + id), rect.size(), devicePixelRatioF()));
        picture->setAlignment(Qt::AlignCenter);
        return picture;
    }
    }
    return nullptr;
}

QWidget* TemplateDialog::control(int id) const { return findControl(this, id); }

bool TemplateDialog::attach(int id, QWidget* replacement) { return replaceControl(this, id, replacement); }

// Listeners hear the number while the dialog is still open. Cancel calls QDialog::reject() by its
// full name, because the override below leads back here and would recurse without end.
void TemplateDialog::onCommand(int id)
{
    emit commandIssued(id);
    if (id == 1)
        accept();
    else if (id == 2)
        QDialog::reject();
}

// Escape and closing the window reach a QDialog as reject(); sending them on as command 2 lets an
// overridden onCommand() treat them like Cancel.
void TemplateDialog::reject() { onCommand(2); }

bool TemplateDialog::event(QEvent* event)
{
    if (dispatchWindowMessage(event))
        return true;
    return QDialog::event(event);
}

} // namespace kelvane

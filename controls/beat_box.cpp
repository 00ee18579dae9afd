/*
 * Shows a tempo between two arrow buttons and steps it by one. Both arrows repeat, so a press is
 * silent, while each repeat tick and the release call step(): held for 500 ms at 150 ms a tick, an
 * arrow makes three steps and a fourth when let go. step() tells the parent, while setTempo() only
 * redraws.
 */
#include "controls/beat_box.h"

#include "controls/bitmap_button.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/window_messages.h"

#include <QPainter>

namespace kelvane {

BeatBox::BeatBox(QWidget* parent, int x, int y, int width, int height, int tempo)
    : QWidget(parent), tempo_(tempo), font_(programFont(QStringLiteral("ARIAL"), 14, 100))
{
    setWindowClass(this, "Beat Box");
    setGeometry(x, y, width, height);
    fillWithFace(this);

    left_ = new PictureButton(this, leftArrowId, QStringLiteral("SYS_LARROW"), 1, 2, 16, 16,
                              ButtonKind::pressAndRelease, repeatMs);
    right_ = new PictureButton(this, rightArrowId, QStringLiteral("SYS_RARROW"), 68, 2, 16, 16,
                               ButtonKind::pressAndRelease, repeatMs);
    left_->setPressed(false);
    right_->setPressed(false);
    connect(left_, &PictureButton::notified, this, [this] { step(-1); });
    connect(right_, &PictureButton::notified, this, [this] { step(+1); });
    show();
}

void BeatBox::setTempo(int value)
{
    tempo_ = value;
    update();
}

void BeatBox::step(int delta)
{
    // The limits refuse a step but do not clamp the value: after setTempo(300) the right arrow
    // does nothing and the left one goes to 299.
    if (delta > 0 && tempo_ >= maximumTempo)
        return;
    if (delta < 0 && tempo_ < minimumTempo + 1)
        return;
    tempo_ += delta;
    repaint();
    postMessage(parentWidget(), tempoChangedMessage, static_cast<WParam>(tempo_), 0);
}

void BeatBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(colors::black);
    const QString text = QString::asprintf("%3d", tempo_);
    // Opaque text: the cell behind it is cleared to the box's grey.
    const QFontMetrics metrics(font_);
    painter.fillRect(QRect(20, 2, metrics.horizontalAdvance(text), cellHeight(font_)), colors::lightGrey);
    drawTextAt(painter, 20, 2, text);
}

// The empty body leaves the event accepted, so Qt does not pass a double click on to the parent.
void BeatBox::mouseDoubleClickEvent(QMouseEvent*) {}

} // namespace kelvane

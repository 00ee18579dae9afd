/*
 * Paints a box whose height stands for the amplitude and lets the mouse change it. A press near an
 * edge sets drag_ and grabs the mouse, moves recompute amplitude_ and repaint only this widget,
 * and endDrag lets go of the mouse and has the waveform redrawn. The cutter's sample must exist
 * before the widget is built, since the constructor reads its largest value.
 */
#include "cutter/level_scale.h"

#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "script/volume_list.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvane {

LevelScale::LevelScale(CutterWindow* cutter, int x, int y, int w, int h) : QWidget(cutter), cutter_(cutter)
{
    setWindowClass(this, "displayscaling");
    setObjectName(QStringLiteral("displayscaling"));
    setGeometry(x, y, w, h);
    setMouseTracking(true);
    amplitude_ = std::clamp<int>(cutter->sample().sampleInfo.maxval, 500, 32767);
    font_ = programFont(QStringLiteral("ARIAL"), 12, 100);
}

bool LevelScale::stereo() const { return cutter_->sample().sampleInfo.stereo != 0; }

// Amplitude units per pixel. At height 400 it is about 81.9, so an amplitude of 16384 makes the
// box about 200 pixels high, centred in stereo and standing on the last row in mono.
double LevelScale::gainPerPixel() const { return 32767.0 / std::max(1, height()); }

int LevelScale::boxTop() const
{
    const double q = gainPerPixel();
    const int h = height();
    return stereo() ? static_cast<int>((h - amplitude_ / q) / 2) : static_cast<int>(h - amplitude_ / q);
}

int LevelScale::boxBottom() const
{
    const double q = gainPerPixel();
    const int h = height();
    return stereo() ? static_cast<int>((h + amplitude_ / q) / 2) : h - 1;
}

void LevelScale::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int h = height();
    p.fillRect(rect(), QColor(192, 192, 192));
    const int top = boxTop(), bottom = boxBottom();
    p.setPen(Qt::white);
    p.drawLine(2, top, 26, top);
    p.drawLine(2, top, 2, bottom);
    p.setPen(Qt::black);
    p.drawLine(26, top, 26, bottom);
    p.drawLine(2, bottom, 26, bottom);
    p.setFont(font_);
    const unsigned divisor =
        std::max(1u, static_cast<unsigned>(2 * amplitude_) / static_cast<unsigned>(std::max(1, h)));
    const int q = static_cast<int>(divisor);
    auto label = [&](int e, int y) {
        const int db = toLevel(static_cast<std::int32_t>(static_cast<std::int64_t>(e) * 8192 / 32767)) / 1000;
        drawTextAt(p, 1, y, QString::asprintf("%+i", db));
    };
    const int step = stereo() ? amplitude_ / 5 : amplitude_ / 10;
    // With a positive amplitude, a step of 0 would keep the loop below from ever ending.
    if (step <= 0)
        return;
    // The outermost level gets no label: in stereo at 32767 the step is 6553 and e takes the
    // values 6553, 13106, 19659 and 26212.
    for (int e = step; e < amplitude_ - step; e += step) {
        if (stereo()) {
            label(e, (h / 2 - e / q) / 2 - 7);
            label(e, (h / 2 + e / q) / 2 - 7);
            label(e, (3 * h / 2 + e / q) / 2 - 7);
            label(e, (3 * h / 2 - e / q) / 2 - 7);
        } else {
            label(e, h / 2 + e / q - 7);
            label(e, h / 2 - e / q - 7);
        }
    }
}

void LevelScale::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int y = static_cast<int>(e->position().y());
    // The top edge is tested first, so it wins when a low box puts both edges within 4 pixels of
    // the pointer.
    if (std::abs(y - boxTop()) <= 4)
        drag_ = 1;
    else if (std::abs(y - boxBottom()) <= 4)
        drag_ = 2;
    else
        return;
    grabMouse();
}

void LevelScale::endDrag(bool fullScale)
{
    drag_ = 0;
    releaseMouse();
    if (fullScale)
        amplitude_ = 32767;
    update();
    if (cutter_->display())
        cutter_->display()->redraw();
}

void LevelScale::mouseMoveEvent(QMouseEvent* e)
{
    const int y = static_cast<int>(e->position().y());
    if (drag_ == 0) {
        setCursor(std::abs(y - boxTop()) <= 4 || std::abs(y - boxBottom()) <= 4 ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    // Leaving the widget at the top or bottom ends the drag at full scale, whichever edge was
    // held.
    if (y < 0 || y > height()) {
        endDrag(true);
        return;
    }
    setCursor(Qt::SizeVerCursor);
    const double q = gainPerPixel();
    // The inverse of boxTop: at height 400, y = 100 in stereo and y = 200 in mono both give 16383.
    // The absolute value makes the lower half mirror the upper one in stereo.
    const double a = stereo() ? std::abs(q * (height() - 2 * y)) : q * (height() - y);
    amplitude_ = std::clamp(static_cast<int>(a), 500, 32767);
    update();
}

void LevelScale::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && drag_ != 0)
        endDrag(false);
}

void LevelScale::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int maxval = std::clamp<int>(cutter_->sample().sampleInfo.maxval, 500, 32767);
    amplitude_ = amplitude_ == 32767 ? maxval : 32767;
    update();
    if (cutter_->display())
        cutter_->display()->redraw();
}

} // namespace kelvane

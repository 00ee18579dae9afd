/*
 * Maps the visible time range and the 0 to 32767 gain scale onto widget pixels and back, draws the
 * sample's envelope with that mapping and edits it with the mouse. The points belong to the
 * sample, so edits write straight into its list and finish in changed(). A drag runs from press
 * through move to release, with dragged_ holding the point in between. For the end point the
 * sample's played length stands in for its stored time.
 */
#include "cutter/volume_display.h"

#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "platform/qt/control_ids.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvane {

VolumeDisplay::VolumeDisplay(CutterWindow* cutter, int x, int y, int w, int h) : QWidget(cutter), cutter_(cutter)
{
    setWindowClass(this, "volumedisplay");
    setObjectName(QStringLiteral("volumedisplay"));
    setGeometry(x, y, w, h);
    setMouseTracking(true);
}

VolumeList& VolumeDisplay::volumes() const { return cutter_->sample().volumes; }
std::int32_t VolumeDisplay::played() const { return cutter_->sample().playedLength(); }

// Interpolates linearly over the displayed range: with 0 to 48000 across 480 pixels, x = 12 gives
// 1200. The width is raised to at least 1 so that the division holds for a collapsed widget.
std::int32_t VolumeDisplay::timeAt(int x) const
{
    const SampleDisplay* d = cutter_->display();
    if (!d)
        return 0;
    const double perPixel = (static_cast<double>(d->last()) - d->first()) / std::max(1, width());
    return saturateTime(static_cast<std::int64_t>(d->first() + x * perPixel));
}

// Inverse of timeAt. Without a display or with an empty range the answer is -10000, far off
// screen, so neither hit tests nor visible squares match it. The clamp keeps distant times within
// a range that converts to int.
int VolumeDisplay::xOf(std::int32_t t) const
{
    const SampleDisplay* d = cutter_->display();
    if (!d)
        return -10000;
    const double perPixel = (static_cast<double>(d->last()) - d->first()) / std::max(1, width());
    if (perPixel <= 0.0)
        return -10000;
    return static_cast<int>(std::clamp((t - static_cast<double>(d->first())) / perPixel, -10000.0, 32767.0));
}

std::int32_t VolumeDisplay::gainAt(int y) const
{
    const int h = std::max(1, height());
    return std::clamp(static_cast<std::int32_t>(static_cast<std::int64_t>(h - y) * 32767 / h), 0, 32767);
}

// Both directions truncate, so a round trip can shift by a pixel: at height 100, y = 75 gives gain
// 8191, which maps back to y = 76.
int VolumeDisplay::yOf(std::int32_t gain) const
{
    const int h = height();
    return h - static_cast<int>(static_cast<std::int64_t>(gain) * h / 32767);
}

VolumePoint* VolumeDisplay::pointNear(QPoint pos) const
{
    VolumeList& v = volumes();
    auto at = [&](VolumePoint* p) {
        if (!p)
            return false;
        const std::int32_t t = p == v.endPoint() ? played() : p->time;
        return std::abs(xOf(t) - pos.x()) <= 5 && std::abs(yOf(p->gain) - pos.y()) <= 5;
    };
    VolumePoint* before = v.pointAt(timeAt(pos.x()));
    VolumePoint* next = before ? before->next : nullptr;
    const bool b = at(before), n = at(next);
    // When two squares overlap, the horizontally closer point wins and a tie goes to the earlier
    // one. With squares at x = 100 and 106, a click at 104 takes the later point, one at 103 the
    // earlier.
    if (b && n) {
        const int tb = std::abs(xOf(before->time) - pos.x());
        const int tn = std::abs(xOf(next == v.endPoint() ? played() : next->time) - pos.x());
        return tn < tb ? next : before;
    }
    return b ? before : (n ? next : nullptr);
}

void VolumeDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawLine(0, yOf(unityGain), w, yOf(unityGain));
    const SampleDisplay* d = cutter_->display();
    if (!d)
        return;
    VolumeList& v = volumes();
    const std::int32_t length = played();
    auto timeOf = [&](const VolumePoint* q) { return q == v.endPoint() ? length : q->time; };
    VolumePoint* from = v.pointAt(d->first());
    for (VolumePoint* q = from; q; q = q->next) {
        const int x = xOf(timeOf(q));
        if (x >= -5 && x <= w + 5)
            p.drawRect(x - 5, yOf(q->gain) - 5, 10, 10);
        VolumePoint* next = q->next;
        // Checked after the square is drawn and before the ramp, so a ramp crossing the right edge
        // is still drawn from its visible start.
        if (!next || timeOf(q) > d->last())
            break;
        const int x2 = xOf(timeOf(next));
        if (q->type == 0) {
            p.drawLine(x, yOf(q->gain), x2, yOf(next->gain));
        } else {
            int prevY = yOf(q->gain);
            // A curved ramp is sampled once per pixel, limited to the visible columns however far
            // its ends lie outside. The line after the loop joins the last sample to the next
            // point.
            for (int px = std::max(0, x) + 1; px < std::min(x2, w + 1); ++px) {
                const int y = yOf(v.volumeAt(timeAt(px), length));
                p.drawLine(px - 1, prevY, px, y);
                prevY = y;
            }
            p.drawLine(std::min(x2, w + 1) - 1, prevY, x2, yOf(next->gain));
        }
    }
    v.clearCache();
}

void VolumeDisplay::changed()
{
    volumes().clearCache();
    cutter_->setModified();
    update();
}

// Qt delivers the second press here instead of to mousePressEvent, so it starts no drag.
void VolumeDisplay::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    VolumeList& v = volumes();
    const std::int32_t volScale = cutter_->sample().sampleInfo.volScale;
    if (VolumePoint* q = pointNear(pos)) {
        // The first and the end point bound the envelope, so they are reset, never removed.
        if (q == v.first() || q == v.endPoint()) {
            q->gain = unityGain;
            v.setPointGain(q, volScale);
        } else {
            v.removePoint(q);
            if (cutter_->display())
                cutter_->display()->redraw();
        }
    } else {
        const std::int32_t t = std::clamp(timeAt(pos.x()), 0, std::max(0, played()));
        // Read before the insertion, so the new point starts on the existing curve.
        const std::int32_t gain = v.volumeAt(t, played());
        if (VolumePoint* q = v.insertPoint(t)) {
            q->gain = gain;
            q->type = 0;
            v.setPointGain(q, volScale);
        }
    }
    changed();
}

void VolumeDisplay::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        if ((dragged_ = pointNear(pos))) {
            dragChanged_ = false;
            grabMouse();
        }
        return;
    }
    if (e->button() == Qt::RightButton) {
        // Found by time alone, so a click anywhere along a ramp switches it, at any height. The
        // end point has no ramp after it.
        VolumePoint* q = volumes().pointAt(timeAt(pos.x()));
        if (!q || q == volumes().endPoint())
            return;
        q->type = q->type == 0 ? 1 : 0;
        changed();
        if (cutter_->display())
            cutter_->display()->redraw();
    }
}

void VolumeDisplay::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragged_)
        return;
    const QPoint pos = e->position().toPoint();
    if (pos.x() < 0 || pos.x() >= width())
        return;
    VolumeList& v = volumes();
    VolumePoint* q = dragged_;
    q->gain = pos.y() > height() ? 0 : (pos.y() < 0 ? 32767 : gainAt(pos.y()));
    if (q != v.first() && q != v.endPoint()) {
        std::int32_t t = timeAt(pos.x());
        // The point stays strictly between its neighbours: with those at 400 and 1000, a drag to
        // 1200 stops at 999 and one to 300 at 401. Reading q->next relies on the end point being
        // excluded above.
        const std::int32_t nextTime = q->next == v.endPoint() ? played() : q->next->time;
        if (t >= nextTime)
            t = nextTime - 1;
        if (q->prev && t <= q->prev->time)
            t = q->prev->time + 1;
        q->time = t;
    }
    v.setPointGain(q, cutter_->sample().sampleInfo.volScale);
    dragChanged_ = true;
    changed();
}

void VolumeDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !dragged_)
        return;
    dragged_ = nullptr;
    releaseMouse();
    // The waveform redraw and the notice to the main window wait for the end of the drag, and a
    // click without movement causes neither.
    if (dragChanged_) {
        if (cutter_->display())
            cutter_->display()->redraw();
        cutter_->notifyMain(cutterEvent::levelChanged);
    }
}

} // namespace kelvane

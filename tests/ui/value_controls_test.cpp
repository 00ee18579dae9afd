// The knob and the fader: their values by mouse and keys, the limit, the
// reports to the parent and what is drawn for the limit.

#include "tests/ui/ui_test_support.h"

#include "controls/value_controls.h"
#include "platform/qt/pointer_clip.h"

#include <QTest>

#include <cmath>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The id given to a control is also the number of the messages it reports with, so the recorder's
// of(knobId) picks out this control's reports and nothing else.
constexpr int knobId = 140;
constexpr int faderId = 198;

// The point at `value` on a circle of `radius` around the knob's centre.
QPoint onCircle(const RotaryControl& knob, double value, double radius)
{
    // Screen y grows downwards, hence the negated sine. Value 60 lies at 63 degrees, so with a
    // radius of 31 the point is (14, -28) from the centre, up and to the right.
    const double a = RotaryControl::angleOf(value) * 3.141592 / 180.0;
    return knob.centre() +
        QPoint(static_cast<int>(std::lround(std::cos(a) * radius)),
               static_cast<int>(std::lround(-std::sin(a) * radius)));
}

// A shown knob in a recording parent, with the record empty when a test begins. The value comes
// before the limit in the arguments.
struct KnobRig {
    MessageRecorder parent{200, 200};
    RotaryControl* knob;
    KnobRig(double value, double limit)
    {
        knob = new RotaryControl(&parent, knobId, 10, 10, 80, 80, 50, value, limit);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Showing the window paints the knob, and a paint reports to the parent too. Those reports
        // have to be delivered before clear(), or they would turn up later among the ones a test
        // counts.
        deliverPosted();
        parent.clear();
    }
    // Reports of the knob's marker moves (wParam, lParam), in order, after delivering what is queued.
    std::vector<MessageRecorder::Received> reports()
    {
        deliverPosted();
        return parent.of(knobId);
    }
};

// Stops at the first red pixel. The limits keep the recorder's grey background (192, 192, 192)
// from counting, as its red is under 200 and its green and blue are over 60.
bool hasRedPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    return false;
}

// The same arrangement for the fader: shown, its opening reports delivered and then cleared.
struct FaderRig {
    MessageRecorder parent{200, 100};
    FaderControl* fader;
    explicit FaderRig(double value)
    {
        fader = new FaderControl(&parent, faderId, 10, 10, 157, 39, value);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        deliverPosted();
        parent.clear();
    }
    // Asks the fader each time, so after a drag it gives the thumb's new place and not the one
    // where the drag began.
    QPoint thumbCentre() const { return fader->thumb().center(); }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one of the same name. Each test builds its own rig, so no control's state carries over.
class ValueControlsTest : public QObject {
    Q_OBJECT
private slots:
    void aKnobShowsItsLimitAsARedDot_data()
    {
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("red");
        // A limit at either end of the range draws no dot; the row in between expects one.
        QTest::newRow("100") << 100.0 << false;
        QTest::newRow("0") << 0.0 << false;
        QTest::newRow("60") << 60.0 << true;
    }

    void aKnobShowsItsLimitAsARedDot()
    {
        QFETCH(double, limit);
        QFETCH(bool, red);
        KnobRig rig(0.0, limit);
        const QImage image = rig.knob->grab().toImage();
        QCOMPARE(hasRedPixel(image), red);
        if (red) {
            // At 225 - 60 x 2.7 = 63 degrees on the scale's circle.
            QCOMPARE(RotaryControl::angleOf(60), 63.0);
            const QPoint dot = onCircle(*rig.knob, 60, 50 / 2 + 6);
            QColor c = image.pixelColor(dot);
            QVERIFY2(c.red() > 200 && c.green() < 80, qPrintable(c.name()));
        }
    }

    void setValueStaysWithinTheLimit()
    {
        KnobRig rig(20.0, 60.0);
        // A value outside 0 to the limit is refused with 0, not pulled to the nearest allowed one:
        // after 61.0 and -0.5 the knob still has 20.0, and no report was sent for either.
        QCOMPARE(rig.knob->setValue(61.0), 0);
        QCOMPARE(rig.knob->setValue(-0.5), 0);
        QCOMPARE(rig.knob->value(), 20.0);
        QVERIFY(rig.reports().empty());
        QCOMPARE(rig.knob->setValue(42.5), 1);
        const auto reports = rig.reports();
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(reports[0].wParam, WParam(0));
        // An accepted value is reported in hundredths: 42.5 x 100 = 4250.
        QCOMPARE(reports[0].lParam, LParam(4250));
        // The marker sits at the value's angle.
        const double a = RotaryControl::angleOf(42.5) * 3.141592 / 180.0;
        // The offset is cut towards zero here, not rounded as in onCircle. At 42.5 the angle is
        // 110.25 degrees, so (-6.2, -16.9) becomes (-6, -16).
        QCOMPARE(rig.knob->markerOffset(), QPoint(int(std::cos(a) * 18), int(-std::sin(a) * 18)));

        // Made above its limit, the knob stands where it was put and shows red.
        MessageRecorder parent;
        // The constructor does not apply the check that setValue makes. Both objects are on the
        // stack, so parent must be declared first: the knob is then destroyed before its parent
        // widget.
        RotaryControl high(&parent, knobId, 0, 0, 80, 80, 50, 80.0, 60.0);
        QCOMPARE(high.value(), 80.0);
        const double b = RotaryControl::angleOf(80) * 3.141592 / 180.0;
        QCOMPARE(high.markerOffset(), QPoint(int(std::cos(b) * 18), int(-std::sin(b) * 18)));
        deliverPosted();
        // This parent is not shown, yet a report has arrived. It has wParam 1 and the value made
        // above the limit, 80 x 100 = 8000.
        QCOMPARE(parent.of(knobId).front().wParam, WParam(1));
        QCOMPARE(parent.of(knobId).front().lParam, LParam(8000));

        // Unlike a value, a limit out of range is accepted and brought to the nearer end: 140
        // becomes 100 and -3 becomes 0.
        rig.knob->setLimit(140.0);
        QCOMPARE(rig.knob->limit(), 100.0);
        rig.knob->setLimit(-3.0);
        QCOMPARE(rig.knob->limit(), 0.0);
    }

    void turningPastTheLimitStopsThere()
    {
        KnobRig rig(20.0, 60.0);
        // The press starts the drag and confines the pointer; both checks come before any move.
        // The release has to free the pointer again, or it would stay confined after the test.
        press(rig.knob, rig.knob->centre());
        QVERIFY(rig.knob->isDragging());
        QVERIFY(isPointerConfined());
        // Through the top to the right.
        for (double v : {30.0, 45.0, 55.0, 70.0, 85.0})
            move(rig.knob, onCircle(*rig.knob, v, 20));
        // The moves at 70 and 85 lie past the limit. The knob goes up to exactly 60 and does not
        // stay at 55, the last point inside.
        QCOMPARE(rig.knob->value(), 60.0);
        release(rig.knob, onCircle(*rig.knob, 85, 20));
        QVERIFY(!isPointerConfined());
        const auto reports = rig.reports();
        QCOMPARE(reports.back().wParam, WParam(1));
        QCOMPARE(reports.back().lParam, LParam(6000));
    }

    void turningIntoTheDeadZoneFromLowDropsToZero()
    {
        // The scale runs from 225 degrees at 0 down to -45 at 100, which leaves a gap at the
        // bottom of the knob with no values. Straight down, where the second move goes, is the
        // middle of that gap.
        KnobRig rig(10.0, 60.0);
        press(rig.knob, rig.knob->centre());
        // Down from 10 through the bottom of the knob.
        move(rig.knob, onCircle(*rig.knob, 5, 20));
        // Mouse points are whole pixels, so 5 is not hit exactly: (-17, 10) from the centre is at
        // about 210.5 degrees, which is 5.4 on the scale.
        QVERIFY(rig.knob->value() > 4 && rig.knob->value() < 6);
        move(rig.knob, rig.knob->centre() + QPoint(0, 20));
        QCOMPARE(rig.knob->value(), 0.0);
        release(rig.knob, rig.knob->centre() + QPoint(0, 20));
    }

    void dragReportsHundredthsReleaseWholeUnits()
    {
        KnobRig rig(30.0, 100.0);
        press(rig.knob, rig.knob->centre());
        move(rig.knob, onCircle(*rig.knob, 42.5, 20));
        // Every report below is worked out from this value. At 42.51 the drag would report 4251,
        // while the release cuts to whole units first and reports 4200 with wParam 1.
        const double v = rig.knob->value();
        QVERIFY(std::abs(v - 42.5) < 2);
        release(rig.knob, onCircle(*rig.knob, 42.5, 20));
        const auto reports = rig.reports();
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.front().wParam, WParam(0));
        QCOMPARE(reports.front().lParam, LParam(static_cast<long>(std::trunc(v * 100))));
        QCOMPARE(reports.back().wParam, WParam(1));
        QCOMPARE(reports.back().lParam, LParam(static_cast<long>(std::trunc(v)) * 100));
        // A marker move is not also reported as a paint.
        for (std::size_t i = 0; i + 1 < reports.size(); ++i)
            QCOMPARE(reports[i].lParam, LParam(static_cast<long>(std::trunc(v * 100))));
        // A full paint reports the whole units with wParam 0.
        rig.parent.clear();
        // repaint() paints at once, where update() would only ask for it. With the record cleared
        // just before, the single report can come only from this paint.
        rig.knob->repaint();
        const auto paints = rig.reports();
        QCOMPARE(paints.size(), std::size_t(1));
        QCOMPARE(paints[0].wParam, WParam(0));
        QCOMPARE(paints[0].lParam, LParam(static_cast<long>(std::trunc(v)) * 100));
    }

    void arrowKeysAccelerateUntilReleased()
    {
        KnobRig rig(30.0, 100.0);
        // Left raises the value and Right lowers it. The steps grow by a half with each press
        // held: 1.5, 2.0, 2.5, so 30 goes to 31.5, 33.5 and 36.
        keyDown(rig.knob, Qt::Key_Left);
        QCOMPARE(rig.knob->value(), 31.5);
        // Held: the presses repeat without releases in between.
        keyRepeat(rig.knob, QEvent::KeyRelease, Qt::Key_Left);
        keyRepeat(rig.knob, QEvent::KeyPress, Qt::Key_Left);
        // Had the repeated release counted as a real one, the step would have started over at 1.5
        // and given 33.0.
        QCOMPARE(rig.knob->value(), 33.5);
        keyRepeat(rig.knob, QEvent::KeyPress, Qt::Key_Left);
        QCOMPARE(rig.knob->value(), 36.0);
        keyUp(rig.knob, Qt::Key_Left);
        QCOMPARE(rig.knob->keyAcceleration(), 1.0);

        KnobRig low(1.0, 100.0);
        key(low.knob, Qt::Key_Right); // 1.0 - 1.5 is below 0: refused
        // Each key() is a press and a release, so the refused step leaves no acceleration behind
        // and the next one is 1.5 again, giving 2.5.
        QCOMPARE(low.knob->value(), 1.0);
        key(low.knob, Qt::Key_Left);
        QCOMPARE(low.knob->value(), 2.5);
    }

    void faderPageClicks_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("leftOfThumb");
        QTest::addColumn<double>("expected");
        // A click beside the thumb goes to the next multiple of 20 on that side. Close to an end
        // it may do nothing: 95 stays where 94 still goes to 100, and 4 does not drop to 0.
        QTest::newRow("left of 47.3") << 47.3 << true << 40.0;
        QTest::newRow("right of 47.3") << 47.3 << false << 60.0;
        QTest::newRow("right of 95") << 95.0 << false << 95.0;
        QTest::newRow("right of 94") << 94.0 << false << 100.0;
        QTest::newRow("left of 4") << 4.0 << true << 4.0;
    }

    void faderPageClicks()
    {
        QFETCH(double, start);
        QFETCH(bool, leftOfThumb);
        QFETCH(double, expected);
        FaderRig rig(start);
        // Taken before the click, which moves the thumb; both clicks are placed by where it stood
        // at first.
        const QRect thumb = rig.fader->thumb();
        const QPoint beside(leftOfThumb ? thumb.left() - 3 : thumb.right() + 3, thumb.center().y());
        click(rig.fader, beside);
        QCOMPARE(rig.fader->value(), expected);
        deliverPosted();
        // An unchanged value need not bring a report, and front() needs one to read.
        if (expected != start)
            QCOMPARE(rig.parent.of(faderId).front().lParam, LParam(std::lround(expected * 100)));
        // Above or below the thumb's height nothing happens.
        click(rig.fader, QPoint(beside.x(), thumb.top() - 3));
        QCOMPARE(rig.fader->value(), expected);
    }

    void faderFollowsTheDraggedThumb()
    {
        FaderRig rig(50.0);
        const QRect track = rig.fader->track();
        press(rig.fader, rig.thumbCentre());
        QVERIFY(rig.fader->isDragging());
        const int span = track.right() - track.left();
        move(rig.fader, QPoint(track.left() + span / 4, rig.thumbCentre().y()));
        // The expected value repeats the whole-number division, since the mouse went to a whole
        // pixel: of a span of 137, a quarter is 34, which makes 24.8 and not 25.
        QCOMPARE(rig.fader->value(), (span / 4) / double(span) * 100.0);
        release(rig.fader, rig.thumbCentre());
        QVERIFY(!rig.fader->isDragging());
        deliverPosted();
        const auto reports = rig.parent.of(faderId);
        QVERIFY(reports.size() >= 3); // the press, the move and the release each draw the thumb
        for (const auto& r : reports)
            QCOMPARE(r.wParam, WParam(0));
        // Hundredths are cut, not rounded, and unlike the knob the fader keeps them on release:
        // 24.817 is reported as 2481.
        QCOMPARE(reports.back().lParam, LParam(static_cast<long>(std::trunc(rig.fader->value() * 100))));
    }

    void faderArrowKeysStopAtTheEnds()
    {
        FaderRig rig(0.15);
        key(rig.fader, Qt::Key_Left);
        // A step is 0.1, and one that would leave the range is refused whole: 0.05 stays, it does
        // not become 0. The tolerance is there because 0.1 has no exact binary form.
        QVERIFY(std::abs(rig.fader->value() - 0.05) < 1e-9);
        key(rig.fader, Qt::Key_Left);
        QVERIFY(std::abs(rig.fader->value() - 0.05) < 1e-9);

        FaderRig top(99.85);
        key(top.fader, Qt::Key_Right);
        QVERIFY(std::abs(top.fader->value() - 99.95) < 1e-9);
        key(top.fader, Qt::Key_Right);
        QVERIFY(std::abs(top.fader->value() - 99.95) < 1e-9);
    }

    void theFaderThumbSitsAtItsValue()
    {
        FaderRig rig(25.0);
        const QRect track = rig.fader->track();
        // A QRect made from two corners includes both, so right() is 147 and the span is 137. At
        // 25 the thumb's middle is 10 + 34.25, cut to 44, and the thumb reaches from 39 to 49.
        QCOMPARE(track, QRect(QPoint(10, 20), QPoint(157 - 10, 25)));
        const int x = static_cast<int>(10 + (track.right() - track.left()) * 0.25);
        QCOMPARE(rig.fader->thumb(), QRect(QPoint(x - 5, 14), QPoint(x + 5, 31)));
        // Over the thumb the hand appears.
        hover(rig.fader, rig.thumbCentre());
        QCOMPARE(rig.fader->cursor().shape(), Qt::BitmapCursor);
        hover(rig.fader, QPoint(2, 2));
        QCOMPARE(rig.fader->cursor().shape(), Qt::ArrowCursor);
    }
};

// Adds the suite to uiSuites() during static initialisation, so there is no list to keep up. It
// has to follow the class, which its factory makes with new.
KELVANE_UI_SUITE("value_controls", ValueControlsTest);

#include "value_controls_test.moc"

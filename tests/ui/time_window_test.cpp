// The time window: its two rulers, the time text, the locator set or dragged
// with the mouse, the position line, and the views, tempos and bars that
// would make its scale 0 or its label loops run without end.

#include "tests/ui/ui_test_support.h"

#include "controls/time_format.h"
#include "controls/time_window.h"
#include "resources/string_table.h"

#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

constexpr std::int32_t rate = 48000;

struct Rig {
    MessageRecorder parent;
    TimeWindow* ruler;
    Rig(std::int32_t locator, std::int32_t start, std::int32_t end)
    {
        // The last argument, 578, is the ruler's length in pixels, by which the view's frames are
        // divided for the scale. The ruler begins at pixel 50, right of the captions, so a view of
        // one minute ends at 50 + 578 = 628.
        ruler = new TimeWindow(&parent, 2, 81, 631, 50, locator, start, end, 578);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
    }
};

// Takes the labels alone, so that a test can compare a whole list in one step and check the x
// positions separately.
QStringList labels(const std::vector<TimeWindow::Mark>& marks)
{
    QStringList list;
    for (const TimeWindow::Mark& m : marks)
        list << m.label;
    return list;
}

} // namespace

class TimeWindowTest : public QObject {
    Q_OBJECT
private slots:
    void timeTextOfAPosition_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << 48000 << "00:00:000";
        // 48 frames make a millisecond: 2883000 / 48 = 60062.5, and the half is dropped.
        QTest::newRow("a minute and 62 ms") << 2883000 << 48000 << "01:00:062";
        // 44100 / 1000 is cut to 44, and 44100 / 44 = 1002.27 gives 1002 ms.
        QTest::newRow("44.1 kHz counts 44 frames per ms") << 44100 << 44100 << "00:01:002";
        // 3600000 ms. The minutes run on past 59, as the text has no field for hours.
        QTest::newRow("an hour") << 3600 * 32000 << 32000 << "60:00:000";
        // 0 / 1000 gives 0 frames per millisecond, which cannot divide. One frame then counts as
        // one millisecond, so 500 frames read as 500.
        QTest::newRow("a rate below 1000") << 500 << 0 << "00:00:500";
    }

    void timeTextOfAPosition()
    {
        QFETCH(int, frame);
        // This local hides the file's constant, so the row's own rate reaches formatTime().
        QFETCH(int, rate);
        QFETCH(QString, text);
        QCOMPARE(formatTime(frame, rate), text);
    }

    void aMinuteFromZero()
    {
        Rig rig(0, 0, 60 * rate);
        // 2880000 / 578 is 4982.7 and is cut to 4982.
        QCOMPARE(rig.ruler->scale(), double(60 * rate / 578));
        const TimeWindow::Rulers marks = rig.ruler->rulers();
        // Ten-second steps: six labels, the last at the ruler's end.
        QCOMPARE(labels(marks.timeTicks),
                 (QStringList{"00:10:000", "00:20:000", "00:30:000", "00:40:000", "00:50:000", "01:00:000"}));
        QCOMPARE(marks.timeTicks.back().x, 628);
        // 120 beats per minute in 4/4: two-second bars, drawn every second bar.
        QCOMPARE(marks.barsPerLabel, 2);
        // Every second bar means a line every four seconds: bar 3 at 4, bar 5 at 8. Bar 1 begins
        // at the view's start and gets no line. With the bars grouped like this, there are no beat
        // lines.
        QCOMPARE(labels(marks.barLines).mid(0, 4), (QStringList{"3", "5", "7", "9"}));
        QVERIFY(marks.beatLines.empty());
    }

    void shortViewsShowEveryBarWithItsBeats()
    {
        Rig rig(0, 0, 8 * rate);
        // The values are rate, tempo, numerator and denominator. A beat lasts 0.5 s, so the beats
        // at 0.5 and 1.0 s come before bar 2 at 1.5 s. That is frame 72000, and with a scale of
        // 664 it lies at pixel 50 + 108 = 158.
        rig.ruler->setTimeBase({rate, 120, 3, 4});
        const TimeWindow::Rulers marks = rig.ruler->rulers();
        // A 3/4 bar at 120 is 1.5 s; at a view starting at 0 the first line is bar 2.
        QCOMPARE(marks.barsPerLabel, 1);
        QCOMPARE(labels(marks.barLines).mid(0, 3), (QStringList{"2", "3", "4"}));
        QCOMPARE(marks.barLines[0].x, rig.ruler->xOf(static_cast<std::int32_t>(1.5 * rate)));
        // Two beat lines before the first bar line and two after each.
        QCOMPARE(int(marks.beatLines.size()), 2 + 2 * int(marks.barLines.size()));
    }

    void aViewStartingInsideABar()
    {
        Rig rig(0, 5 * rate, 65 * rate);
        // Groups of bars are counted from time 0, not from the view's start, so the lines fall on
        // multiples of four seconds and 8 is the first after 5. The time ticks likewise fall on
        // whole tens: 10 s, not 15.
        const TimeWindow::Rulers marks = rig.ruler->rulers();
        // Bars of 2 s grouped by two: the first line is at 8 s, the start of bar 5.
        QCOMPARE(marks.barLines.front().label, QStringLiteral("5"));
        QCOMPARE(marks.barLines.front().x, rig.ruler->xOf(8 * rate));
        QCOMPARE(marks.timeTicks.front().label, QStringLiteral("00:10:000"));
    }

    void tempoBarOrRateOfZeroDrawsNoRuler_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("tempo");
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<bool>("timeRuler");
        QTest::newRow("tempo 0") << 48000 << 0 << 4 << 4 << true;
        QTest::newRow("tempo below 0") << 48000 << -120 << 4 << 4 << true;
        QTest::newRow("numerator 0") << 48000 << 120 << 0 << 4 << true;
        QTest::newRow("denominator 0") << 48000 << 120 << 4 << 0 << true;
        // The rows above take away just the bars and beats. Without a rate, frames give no time
        // either, so the time ticks go too.
        QTest::newRow("rate 0") << 0 << 120 << 4 << 4 << false;
    }

    void tempoBarOrRateOfZeroDrawsNoRuler()
    {
        QFETCH(int, rate);
        QFETCH(int, tempo);
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        QFETCH(bool, timeRuler);
        // Written with 48000 because rate is the row's value here, and 0 in the last row would
        // make the view empty.
        Rig rig(0, 0, 60 * 48000);
        rig.ruler->setTimeBase({rate, tempo, numerator, denominator});
        const TimeWindow::Rulers marks = rig.ruler->rulers();
        QVERIFY(marks.barLines.empty());
        QVERIFY(marks.beatLines.empty());
        QCOMPARE(!marks.timeTicks.empty(), timeRuler);
        // Painting has to come to an end with these values as well, not just rulers().
        rig.ruler->repaint();
    }

    void viewsShorterThanTheRulerKeepAScaleOfOne()
    {
        // 100 frames over 578 pixels would be a scale of 0, a divisor of every position.
        Rig rig(50, 0, 100);
        QCOMPARE(rig.ruler->scale(), 1.0);
        // 50 frames at one frame per pixel, plus the 50 pixels left of the ruler.
        QCOMPARE(rig.ruler->xOf(50), 100);
        // An empty view, then one that ends before it starts: lengths of 0 and -1000 must not give
        // a scale of 0 or below. The reversed view is still set when the ticks are read, and it
        // has none.
        rig.ruler->setView(1000, 1000);
        QCOMPARE(rig.ruler->scale(), 1.0);
        rig.ruler->setView(2000, 1000);
        QCOMPARE(rig.ruler->scale(), 1.0);
        rig.ruler->repaint();
        QVERIFY(rig.ruler->rulers().timeTicks.empty());
    }

    void aPressNearTheLocatorDragsItElsewhereSetsIt()
    {
        Rig rig(10 * rate, 0, 60 * rate);
        const int x = rig.ruler->xOf(10 * rate);
        // Within a pixel: the drag starts, the locator stays.
        press(rig.ruler, QPoint(x, 20));
        QVERIFY(rig.ruler->isMovingLocator());
        QCOMPARE(rig.ruler->locator(), 10 * rate);
        QCOMPARE(rig.parent.count(timeWindowLocatorMessage), 0);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::movingLocator));
        move(rig.ruler, QPoint(x + 100, 20));
        // The 50 pixels before the ruler come off before scaling. The locator was at pixel 146, so
        // pixel 246 gives 196 * 4982 = 976472, about 20.3 seconds. The mouse time sent with the
        // move carries the same frame.
        QCOMPARE(rig.ruler->locator(), static_cast<std::int32_t>((x + 100 - 50) * rig.ruler->scale()));
        QCOMPARE(rig.parent.count(timeWindowLocatorMessage), 1);
        QCOMPARE(rig.parent.of(mouseTimeMessage).back().lParam, LParam(rig.ruler->locator()));
        release(rig.ruler, QPoint(x + 100, 20));
        QVERIFY(!rig.ruler->isMovingLocator() && !rig.ruler->isDragging());
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(0));

        // Anywhere else: the locator jumps there at once.
        press(rig.ruler, QPoint(300, 20));
        // 250 * 4982 = 1245500, about 25.9 seconds. The jump is reported at once by the press, but
        // it does not start a locator drag.
        QCOMPARE(rig.ruler->locator(), static_cast<std::int32_t>((300 - 50) * rig.ruler->scale()));
        QCOMPARE(rig.parent.count(timeWindowLocatorMessage), 2);
        QVERIFY(!rig.ruler->isMovingLocator());
        release(rig.ruler, QPoint(300, 20));

        // Left of the ruler nothing is set.
        click(rig.ruler, QPoint(20, 20));
        QCOMPARE(rig.parent.count(timeWindowLocatorMessage), 2);
    }

    void hoverNamesTheLocator()
    {
        Rig rig(10 * rate, 0, 60 * rate);
        const int x = rig.ruler->xOf(10 * rate);
        hover(rig.ruler, QPoint(x, 20));
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::locator));
        QCOMPARE(rig.ruler->cursor().shape(), Qt::SizeHorCursor);
        hover(rig.ruler, QPoint(x + 40, 20));
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(0));
        QCOMPARE(rig.ruler->cursor().shape(), Qt::ArrowCursor);
        // The earlier hovers are part of this count, so the check is that it does not grow: pixel
        // 30 lies left of the ruler's start at 50.
        const int times = rig.parent.count(mouseTimeMessage);
        hover(rig.ruler, QPoint(30, 20)); // over the captions: no time
        QCOMPARE(rig.parent.count(mouseTimeMessage), times);
    }

    void thePositionLineAndTheView()
    {
        Rig rig(0, 0, 60 * rate);
        rig.ruler->showPosition(5 * rate, false);
        QCOMPARE(rig.ruler->shownPosition(), 5 * rate);
        // With true as the second argument the call leaves the shown position at five seconds.
        rig.ruler->showPosition(6 * rate, true);
        QCOMPARE(rig.ruler->shownPosition(), 5 * rate);
        // The view moves but stays 60 seconds long, so the scale is unchanged and the new start
        // takes over pixel 50.
        rig.ruler->setView(30 * rate, 90 * rate);
        QCOMPARE(rig.ruler->viewStart(), 30 * rate);
        QCOMPARE(rig.ruler->xOf(30 * rate), 50);
        QCOMPARE(rig.ruler->scale(), double(60 * rate / 578));
        rig.ruler->setLocator(45 * rate);
        QCOMPARE(rig.ruler->locator(), 45 * rate);
    }
};

KELVANE_UI_SUITE("time_window", TimeWindowTest);

#include "time_window_test.moc"

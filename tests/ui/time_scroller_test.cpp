// The time scroller: its scale, the slider text, paging, moving and resizing
// the view, the RAM area and the locators, the whole-view double click, the
// messages and hover texts, and the short arrangements whose scale would be 0.

#include "tests/ui/ui_test_support.h"

#include "controls/time_scroller.h"
#include "platform/qt/pointer_clip.h"
#include "platform/scripted_ui.h"
#include "resources/string_table.h"

#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Frames per second. Positions, lengths and margins in these tests are frame counts, so n * rate
// reads as n seconds.
constexpr std::int32_t rate = 48000;
// 2880000 frames. Ten minutes, the usual length here, is 28800000 and fits well within
// std::int32_t.
constexpr std::int32_t minute = 60 * rate;

// The scroller as the main window makes it: ten minutes, the first minute in view.
ScrollerPositions standard() { return {0, 0, 0, minute, 10 * minute, 0, 20 * rate, rate}; }

// The eight values of ScrollerPositions read in this order: locator, track locator, view start,
// view end, length, left RAM margin, right RAM margin, rate. A test that needs the marks apart
// passes its own set, because standard() puts both locators and the left margin at frame 0, on the
// slider's own start.
struct Rig {
    MessageRecorder parent;
    TimeScroller* scroller;
    explicit Rig(const ScrollerPositions& p = standard())
    {
        // Made before parent.show(), since Qt shows existing child widgets with their parent but
        // leaves later ones hidden. Of the width of 583, 578 pixels carry the length; the expected
        // scales below divide by that number.
        scroller = new TimeScroller(&parent, 50, 390, 583, 25, p);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
    }
    // Turns a frame into a point for the mouse helpers, 12 being half-way down the height of 25.
    // xOf drops the part of a pixel, so the way back can give an earlier frame: two minutes, frame
    // 5760000, is pixel 115, which stands for frame 5729990.
    QPoint at(std::int32_t frame) const { return {scroller->xOf(frame), 12}; }
};

} // namespace

class TimeScrollerTest : public QObject {
    Q_OBJECT
private slots:
    void scaleAndMinimumWidthOfTheDefaultLength()
    {
        Rig rig;
        // Frames per pixel, from a whole-number division: 28800000 / 578 is 49826.98 and becomes
        // 49826. The full length then lies at 28800000 / 49826 = 578.01, pixel 578.
        QCOMPARE(rig.scroller->scale(), 49826.0);
        QCOMPARE(rig.scroller->minimumWidth(), 28800);
        QCOMPARE(rig.scroller->xOf(10 * minute), 578);
        QCOMPARE(rig.scroller->sliderText(), QStringLiteral("1:00"));
    }

    void sliderTextAndItsHoverText()
    {
        // The view is 4323000 frames or 90.06 seconds. The text shows whole seconds, so the 3000
        // extra frames leave it at 1:30.
        Rig rig({0, 0, 0, 90 * rate + 3000, 10 * minute, 0, 0, rate});
        rig.scroller->repaint();
        QCOMPARE(rig.scroller->sliderText(), QStringLiteral("1:30"));
        QVERIFY(rig.scroller->textRight() > rig.scroller->textLeft());
        const int middle = (rig.scroller->textLeft() + rig.scroller->textRight()) / 2;
        hover(rig.scroller, QPoint(middle, 10));
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::displayedTimeArea));

        // Too narrow for its text: none is drawn, and hovering there clears the status.
        rig.scroller->setView(0, rate);
        // One second is 48000 frames, less than the 49826 of a single pixel, so no text can fit.
        // sliderText() still gives 0:01; that nothing is drawn shows in the two edges, which are
        // both 0.
        rig.scroller->repaint();
        QCOMPARE(rig.scroller->sliderText(), QStringLiteral("0:01"));
        QCOMPARE(rig.scroller->textLeft(), 0);
        QCOMPARE(rig.scroller->textRight(), 0);
        hover(rig.scroller, QPoint(200, 10));
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(0));
    }

    void clicksBesideTheSliderPage_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("clickFrame");
        QTest::addColumn<int>("expectedStart");
        QTest::newRow("right") << 0 << 5 * minute << minute;
        // A page is as long as the view. From 8:30 it would run from 9:30 to 10:30, past the
        // length, so the start stops at 10:00 less one minute.
        QTest::newRow("right, stops at the end") << 8 * minute + 30 * rate << 9 * minute + 40 * rate << 9 * minute;
        QTest::newRow("left") << 5 * minute << 2 * minute << 4 * minute;
        // 0:30 less one minute is below 0, so the start stops at 0 and the view keeps its full
        // minute.
        QTest::newRow("left, stops at 0") << 30 * rate << 10 * rate << 0;
    }

    void clicksBesideTheSliderPage()
    {
        QFETCH(int, start);
        QFETCH(int, clickFrame);
        QFETCH(int, expectedStart);
        Rig rig;
        // A press on a margin drags the RAM area instead of paging, so the area goes to the last
        // five seconds, clear of the clicks, of which the furthest right is at 9:40.
        rig.scroller->setMargins(9 * minute + 55 * rate, 10 * minute);
        rig.scroller->setView(start, start + minute);
        press(rig.scroller, rig.at(clickFrame));
        QCOMPARE(rig.scroller->sliderStart(), expectedStart);
        QCOMPARE(rig.scroller->sliderWidth(), minute);
        // One message in total means that setMargins() and setView() sent none: the page is
        // reported by the press itself.
        QCOMPARE(rig.parent.count(viewChangedMessage), 1);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::movingSlider));
        release(rig.scroller, rig.at(clickFrame));
        QCOMPARE(rig.parent.count(viewChangedMessage), 1); // paging is no drag
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(0));
    }

    void draggingTheSliderReportsAtTheEndUnlessFastRedraw()
    {
        // Without fast redraw the moves go unreported and the release sends one message. With it,
        // each of the three moves sends one and the release adds nothing. A new Rig for each pass
        // starts the counts at 0 again.
        for (bool fast : {false, true}) {
            Rig rig;
            rig.scroller->setMargins(9 * minute, 10 * minute);
            rig.scroller->setFastRedraw(fast);
            // The middle of the slider, away from its ends, where a press would start resizing.
            const int grabX = rig.scroller->xOf(30 * rate);
            press(rig.scroller, QPoint(grabX, 12));
            QCOMPARE(rig.scroller->drag(), TimeScroller::Drag::movingSlider);
            QVERIFY(isPointerConfined());
            const int timesBefore = rig.parent.count(mouseTimeMessage); // the pointer's way to the slider
            for (int dx = 20; dx <= 60; dx += 20)
                move(rig.scroller, QPoint(grabX + dx, 12));
            QCOMPARE(rig.parent.count(viewChangedMessage), fast ? 3 : 0);
            QCOMPARE(rig.parent.count(mouseTimeMessage) - timesBefore, 3);
            QCOMPARE(rig.parent.of(mouseTimeMessage).back().lParam,
                     LParam(static_cast<std::int32_t>((grabX + 60) * rig.scroller->scale())));
            release(rig.scroller, QPoint(grabX + 60, 12));
            QCOMPARE(rig.parent.count(viewChangedMessage), fast ? 3 : 1);
            QCOMPARE(rig.scroller->sliderWidth(), minute);
            // The grabbed point stays under the pointer, so the start moves by the time between
            // the two pixels. The start was 0 and the scale is a whole number, so 60 pixels give
            // 60 * 49826 = 2989560 frames whichever pixel was grabbed.
            QCOMPARE(rig.scroller->sliderStart(),
                     static_cast<std::int32_t>((grabX + 60) * rig.scroller->scale()) -
                         static_cast<std::int32_t>(grabX * rig.scroller->scale()));
            QVERIFY(!isPointerConfined());
        }
    }

    void theSliderStaysInsideTheLength()
    {
        Rig rig;
        rig.scroller->setMargins(9 * minute, 10 * minute);
        const int grabX = rig.scroller->xOf(30 * rate);
        press(rig.scroller, QPoint(grabX, 12));
        // The grab was at pixel 28, so pixel 575 would put the start at 547 * 49826 = 27254822 and
        // the end past ten minutes; the start stops at 25920000. Pixel 1 would put it below 0.
        move(rig.scroller, QPoint(575, 12));
        QCOMPARE(rig.scroller->sliderStart(), 9 * minute);
        move(rig.scroller, QPoint(1, 12));
        QCOMPARE(rig.scroller->sliderStart(), 0);
        release(rig.scroller, QPoint(1, 12));
    }

    void resizingByEitherEndKeepsTheMinimumWidth()
    {
        Rig rig({0, 0, 2 * minute, 3 * minute, 10 * minute, 9 * minute, 10 * minute, rate});
        const int endX = rig.scroller->xOf(3 * minute);
        press(rig.scroller, QPoint(endX, 12));
        QCOMPARE(rig.scroller->drag(), TimeScroller::Drag::resizing);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::changingSliderWidth));
        // The start stays fixed and the width is what lies between it and the pointer: the end was
        // at pixel 173, pixel 223 is frame 11111198, and less 5760000 that leaves 5351198.
        move(rig.scroller, QPoint(endX + 50, 12));
        QCOMPARE(rig.scroller->sliderStart(), 2 * minute);
        QCOMPARE(rig.scroller->sliderWidth(),
                 static_cast<std::int32_t>((endX + 50) * rig.scroller->scale()) - 2 * minute);
        // Back to just right of the start: the slider keeps its minimum width.
        const int nearStart = rig.scroller->xOf(2 * minute) + 1;
        // Two minutes is pixel 115, so the pointer at 116 stands for frame 5779816, just 19816
        // past the start. That is below the minimum of 28800, so the end stops there instead of
        // following the pointer.
        move(rig.scroller, QPoint(nearStart, 12));
        QCOMPARE(rig.scroller->sliderStart(), 2 * minute);
        QCOMPARE(rig.scroller->sliderWidth(), rig.scroller->minimumWidth());
        release(rig.scroller, QPoint(nearStart, 12));
        // Both moves belong to one drag without fast redraw, so they end in one report.
        QCOMPARE(rig.parent.count(viewChangedMessage), 1);

        // The start end moved left grows the view to the left.
        rig.scroller->setView(2 * minute, 3 * minute);
        const int startX = rig.scroller->xOf(2 * minute);
        press(rig.scroller, QPoint(startX, 12));
        move(rig.scroller, QPoint(startX - 20, 12));
        // Pixel 95 is frame 4733470. The end has to stay at three minutes, so the width grows by
        // what the start moves: 8640000 - 4733470 = 3906530.
        const auto t = static_cast<std::int32_t>((startX - 20) * rig.scroller->scale());
        QCOMPARE(rig.scroller->sliderStart(), t);
        QCOMPARE(rig.scroller->sliderWidth(), 3 * minute - t);
        release(rig.scroller, QPoint(startX - 20, 12));
    }

    void theRamAreaMovesByItsMarginsAndPullsTheTrackLocator()
    {
        Rig rig({0, 3 * minute, 0, minute, 10 * minute, 2 * minute, 4 * minute, rate});
        const int rightX = rig.scroller->xOf(4 * minute);
        press(rig.scroller, QPoint(rightX, 12));
        QCOMPARE(rig.scroller->drag(), TimeScroller::Drag::movingRightMargin);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::movingRamArea));
        // Near two minutes: the area keeps its length, the track locator is pulled in.
        const int x = rig.scroller->xOf(2 * minute) + 2;
        move(rig.scroller, QPoint(x, 12));
        // Pixel 117 is frame 5829642, which puts the left margin two minutes earlier, at 69642.
        // The track locator at three minutes is now right of the area and is set to the right
        // margin. The parent gets one message for each of these two changes.
        const auto right = static_cast<std::int32_t>(x * rig.scroller->scale());
        QCOMPARE(rig.scroller->rightMargin(), right);
        QCOMPARE(rig.scroller->leftMargin(), right - 2 * minute);
        QCOMPARE(rig.scroller->trackLocator(), rig.scroller->rightMargin());
        QCOMPARE(rig.parent.count(trackLocatorMessage), 1);
        QCOMPARE(rig.parent.count(ramAreaMovedMessage), 1);
        // Further left stops once the left margin would pass 0.
        move(rig.scroller, QPoint(10, 12));
        QCOMPARE(rig.scroller->leftMargin(), right - 2 * minute);
        QVERIFY(rig.scroller->leftMargin() >= 0);
        release(rig.scroller, QPoint(10, 12));
    }

    void theLocatorsFollowTheMouse()
    {
        // The slider's end, the locators and the margins lie at least a minute, about 57 pixels,
        // apart, so a press on one of them cannot be taken for another.
        Rig rig({4 * minute, 6 * minute, 0, minute, 10 * minute, 5 * minute, 7 * minute, rate});
        press(rig.scroller, rig.at(4 * minute));
        QCOMPARE(rig.scroller->drag(), TimeScroller::Drag::movingLocator);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::movingLocator));
        move(rig.scroller, QPoint(rig.scroller->xOf(4 * minute) + 30, 12));
        QCOMPARE(rig.scroller->locator(),
                 static_cast<std::int32_t>((rig.scroller->xOf(4 * minute) + 30) * rig.scroller->scale()));
        // Sent by the move, before the button is released, unlike the slider's report without fast
        // redraw.
        QCOMPARE(rig.parent.count(locatorDraggedMessage), 1);
        release(rig.scroller, QPoint(10, 12));

        // The track locator stays within the RAM area.
        press(rig.scroller, rig.at(6 * minute));
        QCOMPARE(rig.scroller->drag(), TimeScroller::Drag::movingTrackLocator);
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(texts::movingTrackLocator));
        // Pixel 570 is far right of the right margin at seven minutes and pixel 5 far left of the
        // left one at five, so each move ends on a margin. Both changed the locator, so both are
        // reported.
        move(rig.scroller, QPoint(570, 12));
        QCOMPARE(rig.scroller->trackLocator(), 7 * minute);
        move(rig.scroller, QPoint(5, 12));
        QCOMPARE(rig.scroller->trackLocator(), 5 * minute);
        QCOMPARE(rig.parent.count(trackLocatorMessage), 2);
        release(rig.scroller, QPoint(5, 12));
    }

    void hoverNamesWhatIsUnderThePointer_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("text");
        QTest::addColumn<bool>("sizing");
        QTest::newRow("slider end") << minute << texts::changingDisplayedTimeArea << true;
        QTest::newRow("locator") << 4 * minute << texts::locator << true;
        QTest::newRow("track locator") << 6 * minute << texts::trackLocator << true;
        QTest::newRow("left margin") << 5 * minute << texts::leftRamMargin << true;
        QTest::newRow("right margin") << 7 * minute << texts::rightRamMargin << true;
        // A minute past the nearest mark. The status number 0 clears the text, and the pointer is
        // the plain arrow.
        QTest::newRow("nothing") << 8 * minute << 0 << false;
    }

    void hoverNamesWhatIsUnderThePointer()
    {
        QFETCH(int, frame);
        QFETCH(int, text);
        QFETCH(bool, sizing);
        Rig rig({4 * minute, 6 * minute, 0, minute, 10 * minute, 5 * minute, 7 * minute, rate});
        hover(rig.scroller, rig.at(frame));
        QCOMPARE(rig.parent.statusNumbers().back(), WParam(text));
        QCOMPARE(rig.scroller->cursor().shape(), sizing ? Qt::SizeHorCursor : Qt::ArrowCursor);
        // The mouse time comes last.
        QCOMPARE(rig.parent.received.back().number, mouseTimeMessage);
    }

    void doubleClickShowsTheWholeLengthAndBack()
    {
        Rig rig({0, 0, 2 * minute, 3 * minute, 10 * minute, 9 * minute, 10 * minute, rate});
        const QPoint onSlider(rig.scroller->xOf(2 * minute + 30 * rate), 12);
        dclick(rig.scroller, onSlider);
        QVERIFY(rig.scroller->isWholeView());
        QCOMPARE(rig.scroller->sliderStart(), 0);
        QCOMPARE(rig.scroller->sliderWidth(), 10 * minute);
        QCOMPARE(rig.scroller->sliderText(), QStringLiteral("10:00"));
        // Kept for comparison and not fixed to a number: a double click consists of several mouse
        // events, and the test leaves open how many of them report.
        const int reports = rig.parent.count(viewChangedMessage);
        QVERIFY(reports >= 1);
        // A second double click anywhere brings the old view back.
        dclick(rig.scroller, QPoint(500, 12));
        QVERIFY(!rig.scroller->isWholeView());
        QCOMPARE(rig.scroller->sliderStart(), 2 * minute);
        QCOMPARE(rig.scroller->sliderWidth(), minute);
        QVERIFY(rig.parent.count(viewChangedMessage) > reports);
    }

    void theOperationsRefuseWhatDoesNotFit()
    {
        Rig rig;
        // The operations answer -1 when they refuse and 0 when they accept. A view that ends
        // before it starts leaves the old one in place. A locator may stand on the length itself,
        // but not one frame after it.
        QCOMPARE(rig.scroller->setView(5 * rate, 4 * rate), -1);
        QCOMPARE(rig.scroller->sliderWidth(), minute);
        QCOMPARE(rig.scroller->setLocator(10 * minute + 1), -1);
        QCOMPARE(rig.scroller->setTrackLocator(10 * minute + 1), -1);
        QCOMPARE(rig.scroller->setLocator(10 * minute), 0);
        QCOMPARE(rig.scroller->locator(), 10 * minute);

        // A shorter length cuts the view and reports it.
        rig.scroller->setView(0, 9 * minute);
        rig.scroller->setMaxLength(5 * minute);
        QCOMPARE(rig.scroller->sliderStart(), 0);
        QCOMPARE(rig.scroller->sliderWidth(), 5 * minute);
        QCOMPARE(rig.parent.count(viewChangedMessage), 1);
        // Again a whole-number division, made before the change to double: 14400000 / 578 gives
        // 24913.
        QCOMPARE(rig.scroller->scale(), double(5 * minute / 578));
        // The view of five minutes fits into six, so growing the length changes nothing in it and
        // sends no second message.
        rig.scroller->setMaxLength(6 * minute);
        QCOMPARE(rig.parent.count(viewChangedMessage), 1);
    }

    void theRightButtonAsksForTheLength()
    {
        Rig rig;
        click(rig.scroller, QPoint(300, 12), Qt::RightButton);
        QCOMPARE(rig.parent.count(lengthDialogMessage), 1);
    }

    void shortArrangementsKeepAScaleOfOneFramePerPixel()
    {
        // 300 frames over 578 pixels would be a scale of 0, a divisor of every position.
        Rig rig({10, 20, 0, 300, 300, 0, 300, rate});
        QCOMPARE(rig.scroller->scale(), 1.0);
        // The minimum is wider here than the whole 300 frames. The drag below runs under that
        // condition; its resulting positions are left unchecked.
        QCOMPARE(rig.scroller->minimumWidth(), 578);
        QCOMPARE(rig.scroller->xOf(300), 300);
        rig.scroller->repaint();
        press(rig.scroller, QPoint(300, 12));
        move(rig.scroller, QPoint(200, 12));
        release(rig.scroller, QPoint(200, 12));
        // A length of 0 empties the view, and 0 / 578 would again give a scale of 0, so the scale
        // has to stay at 1 for the repaint.
        rig.scroller->setMaxLength(0);
        QCOMPARE(rig.scroller->scale(), 1.0);
        QCOMPARE(rig.scroller->sliderWidth(), 0);
        rig.scroller->repaint();
    }

    void aRateOfZeroShowsNoText()
    {
        // The last value is the rate, which turns frames into seconds. With 0 there is no time to
        // work out, so the text stays empty.
        Rig rig({0, 0, 0, minute, 10 * minute, 0, 0, 0});
        rig.scroller->repaint();
        QVERIFY(rig.scroller->sliderText().isEmpty());
    }

    void aScrollerOfWidthZeroSaysSoAndTakesTheDefault()
    {
        ScriptedUserInterface ui;
        // Installed before the scroller is made, because the constructor itself reports the width
        // of 0. The box then ends up in ui.boxes, where its words can be compared.
        ScopedUserInterface installed(ui);
        MessageRecorder parent;
        TimeScroller scroller(&parent, 50, 390, 0, 25, standard());
        QCOMPARE(scroller.width(), 640);
        QCOMPARE(ui.boxes.size(), std::size_t(1));
        QCOMPARE(ui.boxes[0].request.caption, std::string("Error"));
        QCOMPARE(ui.boxes[0].request.text, std::string("Scroller Creation failed\nUsing Defaults"));
        QCOMPARE(ui.boxes[0].request.icon, BoxIcon::hand);
    }
};

// The name is what main() compares with its arguments to choose suites. The .moc file is included
// below because a class with Q_OBJECT is defined in this .cpp file and not in a header.
KELVANE_UI_SUITE("time_scroller", TimeScrollerTest);

#include "time_scroller_test.moc"

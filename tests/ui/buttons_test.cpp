// The bitmap and picture buttons by kind, their repeat, the right button, the
// disabled state and the hover text, and the beat box built on them.

#include "tests/ui/ui_test_support.h"

#include "controls/beat_box.h"
#include "controls/bitmap_button.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/pictures.h"

#include <QSignalSpy>
#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Drives bitmap buttons, picture buttons and the beat box with simulated mouse input and checks
// what they report, show and post. Most tests put a button under a MessageRecorder parent, show
// it, attach a Listener and then compare the Listener's records with the steps just made. A record
// copies the button's state during the notification, because that state can differ once the
// handler has returned. Hover texts and tempo changes travel as posted messages instead, so the
// tests call deliverPosted() before they read them from the parent.
struct Notification {
    ButtonMessage cause;
    int mouseButton;
    bool pressed;
};

// Records every notification with the button's state at that moment, as a
// parent reads it inside its handler.
class Listener {
public:
    explicit Listener(PressButton* button) : button_(button)
    {
        // The connection has no context object, so it lasts as long as the button, not the
        // Listener. The lambda holds this, so a Listener must stay at its address and must still
        // exist whenever its button notifies.
        QObject::connect(button, &PressButton::notified, [this](int, ButtonMessage cause) {
            // Only a BitmapButton can tell which mouse button acted. For a PictureButton the cast
            // gives null and the record holds -1.
            auto* bitmap = qobject_cast<BitmapButton*>(button_);
            seen.push_back({cause, bitmap ? bitmap->mouseButton() : -1, button_->isPressed()});
        });
    }
    std::vector<Notification> seen;

private:
    PressButton* button_;
};

// Positions are relative to the button. (10, 10) lies within each button pressed with it here, and
// (200, 200) is far beyond a 50 by 25 button.
const QPoint inside(10, 10);
const QPoint outside(200, 200);

QImage shown(QWidget* w) { return w->grab().toImage(); }
QImage picture(const QString& name, QWidget* w)
{
    // Loads at the widget's own size and pixel ratio, so that the image can equal a grab of the
    // widget on a scaled display too.
    return loadPicture(name, w->size(), w->devicePixelRatioF()).toImage();
}

} // namespace

// Lets a ButtonKind travel through the test table's QVariant, for addColumn and QFETCH. The macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(kelvane::ButtonKind)

class ButtonsTest : public QObject {
    Q_OBJECT
private slots:
    // Two presses, each followed by its release: what the button shows after
    // each step and which steps notify.
    void kindsPressAndRelease_data()
    {
        QTest::addColumn<ButtonKind>("kind");
        // One character per step, '1' for down. A toggle gives "1100": the first press puts it
        // down, its release leaves it down, the second press lets it up and the last release
        // changes nothing.
        QTest::addColumn<QString>("pressedAfter"); // after press, release, press, release
        // '1' marks a step that notified. A latch gives "1000": it is still down at the second
        // press, so only the first one reports.
        QTest::addColumn<QString>("notifyingSteps");
        QTest::newRow("push") << ButtonKind::push << "1010"
                              << "0101";
        QTest::newRow("press and release") << ButtonKind::pressAndRelease << "1010"
                                           << "1111";
        QTest::newRow("toggle") << ButtonKind::toggle << "1100"
                                << "1010";
        QTest::newRow("latch") << ButtonKind::latch << "1111"
                               << "1000";
    }

    // Qt Test runs this once for each row of kindsPressAndRelease_data. Even steps press and odd
    // steps release, which matches the character positions in both strings.
    void kindsPressAndRelease()
    {
        QFETCH(ButtonKind, kind);
        QFETCH(QString, pressedAfter);
        QFETCH(QString, notifyingSteps);
        MessageRecorder parent;
        auto* button = new BitmapButton(&parent, 3007, QStringLiteral("A_PLAY_BMP"), 134, 53, 50, 25, 13, kind);
        QVERIFY(showAndWait(&parent));
        Listener listener(button);
        QString pressed, notified;
        for (int step = 0; step < 4; ++step) {
            const std::size_t before = listener.seen.size();
            if (step % 2 == 0)
                press(button, inside);
            else // released far outside: a release notifies wherever the pointer is
                release(button, outside);
            pressed += button->isPressed() ? u'1' : u'0';
            // This notes only whether the step notified at all, not how many times.
            notified += listener.seen.size() > before ? u'1' : u'0';
        }
        QCOMPARE(pressed, pressedAfter);
        QCOMPARE(notified, notifyingSteps);
        // While the handler runs the button says which mouse button acted.
        for (const Notification& n : listener.seen)
            QCOMPARE(n.mouseButton, n.cause == ButtonMessage::leftPress ? 1 : 0);
    }

    void aRepeatingButtonNotifiesOncePerTickAndOnRelease()
    {
        MessageRecorder parent;
        auto* wind =
            new BitmapButton(&parent, 3006, QStringLiteral("A_FF_BMP"), 242, 53, 50, 25, 15, ButtonKind::push, 20);
        // It was built as a push button, but a repeat interval turns it into press and release.
        QCOMPARE(wind->kind(), ButtonKind::pressAndRelease);
        // Intervals below the 55 ms tick repeat every 55 ms; longer ones keep theirs.
        QCOMPARE(wind->repeatTick(), 55);
        // These buttons are temporaries that die at the end of the statement. A QObject destroyed
        // before its parent leaves the parent's child list, so the parent does not delete it
        // again.
        QCOMPARE(
            BitmapButton(&parent, 3005, QStringLiteral("A_FB_BMP"), 0, 0, 5, 5, 0, ButtonKind::push, 1).repeatTick(),
            55);
        QCOMPARE(
            BitmapButton(&parent, 3005, QStringLiteral("A_FB_BMP"), 0, 0, 5, 5, 0, ButtonKind::push, 200).repeatTick(),
            200);
        QVERIFY(showAndWait(&parent));
        Listener listener(wind);

        // A quick click: no tick was delivered, one notification on the release.
        press(wind, inside);
        QVERIFY(wind->isPressed() && wind->isRepeating());
        release(wind, inside);
        QCOMPARE(listener.seen.size(), std::size_t(1));
        QCOMPARE(listener.seen[0].cause, ButtonMessage::leftRelease);
        QVERIFY(!wind->isRepeating() && !wind->isPressed());

        // Held: one left-press notification per tick, with the left button reported.
        listener.seen.clear();
        press(wind, inside);
        // Spins the event loop so that the repeat timer can fire. The test asks for at least three
        // ticks, since the exact number depends on timing.
        QTRY_VERIFY(listener.seen.size() >= 3);
        release(wind, inside);
        // The last record belongs to the release and the others are ticks: four records mean three
        // ticks. The count is taken after the release, so a late tick is included.
        const std::size_t ticks = listener.seen.size() - 1;
        for (std::size_t i = 0; i < ticks; ++i) {
            QCOMPARE(listener.seen[i].cause, ButtonMessage::leftPress);
            QCOMPARE(listener.seen[i].mouseButton, 1);
        }
        QCOMPARE(listener.seen.back().cause, ButtonMessage::leftRelease);
        QCOMPARE(listener.seen.back().mouseButton, 0);
        // 60 ms is longer than the 55 ms tick, so a timer still running would add a record.
        QTest::qWait(60);
        QCOMPARE(listener.seen.size(), ticks + 1); // nothing ticks after the release
    }

    void theRightButtonActsWithoutRepeat()
    {
        MessageRecorder parent;
        auto* wind = new BitmapButton(&parent, 3005, QStringLiteral("A_FB_BMP"), 80, 53, 50, 25, 16,
                                      ButtonKind::pressAndRelease, 1);
        QVERIFY(showAndWait(&parent));
        Listener listener(wind);
        press(wind, inside, Qt::RightButton);
        QVERIFY(!wind->isRepeating());
        QTest::qWait(20);
        release(wind, inside, Qt::RightButton);
        QCOMPARE(listener.seen.size(), std::size_t(2));
        QCOMPARE(listener.seen[0].cause, ButtonMessage::rightPress);
        QCOMPARE(listener.seen[0].mouseButton, 2);
        QCOMPARE(listener.seen[1].cause, ButtonMessage::rightRelease);
        QCOMPARE(listener.seen[1].mouseButton, 0);

        // A toggle's right release does nothing, like its left one.
        auto* zoom =
            new BitmapButton(&parent, 3003, QStringLiteral("A_ZOOMIN_BMP"), 3, 252, 44, 30, 11, ButtonKind::toggle);
        // The parent is already on screen, and Qt keeps a child added to a visible parent hidden
        // until it is shown.
        zoom->show();
        Listener zoomListener(zoom);
        press(zoom, inside, Qt::RightButton);
        release(zoom, inside, Qt::RightButton);
        // The one record comes from the press, which also put the toggle down; the release leaves
        // it there.
        QCOMPARE(zoomListener.seen.size(), std::size_t(1));
        QVERIFY(zoom->isPressed());
    }

    void aDoubleClickDoesNotPressAgain()
    {
        MessageRecorder parent;
        auto* stop =
            new BitmapButton(&parent, 3008, QStringLiteral("A_STOP_BMP"), 188, 53, 50, 25, 14, ButtonKind::push);
        QVERIFY(showAndWait(&parent));
        Listener listener(stop);
        dclick(stop, inside);
        // Both releases notify; the double click itself is no press.
        QCOMPARE(listener.seen.size(), std::size_t(2));
        for (const Notification& n : listener.seen)
            QCOMPARE(n.cause, ButtonMessage::leftRelease);
        QVERIFY(!stop->isPressed());
    }

    void disabledButtonsIgnoreTheMouseAndClearTheHoverText()
    {
        MessageRecorder parent;
        auto* mix = new BitmapButton(&parent, 3013, QStringLiteral("A_MIX_BMP"), 3, 182, 44, 32, 25, ButtonKind::push);
        QVERIFY(showAndWait(&parent));
        Listener listener(mix);

        hover(mix, QPoint(5, 5));
        hover(mix, inside);
        deliverPosted();
        // Checked first because back() on an empty list is undefined; a failed QVERIFY leaves the
        // test.
        QVERIFY(!parent.statusNumbers().empty());
        // 25 is the number given to the constructor after the size. The message carries it in
        // wParam, and lParam, which would hold a literal text, stays 0.
        QCOMPARE(parent.statusNumbers().back(), WParam(25));
        QCOMPARE(parent.of(StatusTextMessage).back().lParam, LParam(0));

        // Pressed first, so that disabling has a pressed state to clear.
        mix->setPressed(true);
        mix->setDisabled(true);
        QVERIFY(!mix->isEnabled() && !mix->isPressed());
        QCOMPARE(shown(mix), picture(QStringLiteral("A_MIX_BMP_D"), mix));
        press(mix, inside);
        release(mix, inside);
        press(mix, inside, Qt::RightButton);
        release(mix, inside, Qt::RightButton);
        QVERIFY(listener.seen.empty());
        hover(mix, QPoint(6, 6));
        deliverPosted();
        // A disabled button posts number 0 with the hover, which replaces the 25 posted earlier.
        QCOMPARE(parent.statusNumbers().back(), WParam(0));

        mix->setDisabled(false);
        // The plain picture comes back, not the "_P" one, because disabling dropped the pressed
        // state.
        QCOMPARE(shown(mix), picture(QStringLiteral("A_MIX_BMP"), mix));
        mix->setPressed(true);
        QCOMPARE(shown(mix), picture(QStringLiteral("A_MIX_BMP_P"), mix));
    }

    void disablingStopsARunningRepeat()
    {
        MessageRecorder parent;
        auto* wind =
            new BitmapButton(&parent, 3006, QStringLiteral("A_FF_BMP"), 242, 53, 50, 25, 15, ButtonKind::push, 5);
        QVERIFY(showAndWait(&parent));
        Listener listener(wind);
        press(wind, inside);
        // Disabled in the middle of a hold, so the release that follows reaches a disabled button
        // and must not notify either.
        wind->setDisabled(true);
        QVERIFY(!wind->isRepeating());
        release(wind, inside);
        wind->setDisabled(false);
        wind->setPressed(true); // the program shows it pressed: no stale tick may follow
        QTest::qWait(40);
        QVERIFY(listener.seen.empty());
    }

    void pictureButtonsTakeTheLeftButtonOnly()
    {
        MessageRecorder parent;
        auto* open =
            new PictureButton(&parent, 308, QStringLiteral("ROPEN_BMP"), 0, 1, 32, 32, ButtonKind::pressAndRelease);
        auto* arrow = new PictureButton(&parent, 10, QStringLiteral("SYS_LARROW"), 1, 2, 16, 16, ButtonKind::push, 150);
        QVERIFY(showAndWait(&parent));
        Listener listener(open);
        // The two buttons overlap: in the parent the arrow covers x 1 to 16 and y 2 to 17, above
        // the open button. The usual (10, 10) would fall under it, while (24, 24) is clear.
        const QPoint besideTheArrow(24, 24);
        press(open, besideTheArrow, Qt::RightButton);
        release(open, besideTheArrow, Qt::RightButton);
        QVERIFY(listener.seen.empty());
        // The open key notifies going down and coming up.
        press(open, besideTheArrow);
        release(open, besideTheArrow);
        QCOMPARE(listener.seen.size(), std::size_t(2));
        QCOMPARE(listener.seen[0].mouseButton, -1);

        QCOMPARE(shown(arrow), picture(QStringLiteral("SYS_LARROW"), arrow));
        arrow->setPressed(true);
        QCOMPARE(shown(arrow), picture(QStringLiteral("SYS_LARROW_P"), arrow));
        // Picture buttons never post a hover text.
        hover(open, QPoint(3, 3));
        deliverPosted();
        QCOMPARE(parent.count(StatusTextMessage), 0);
    }

    void aPictureButtonTakesTheDialogsButton()
    {
        const DialogTemplate layout{42,
                                    "Block",
                                    "MS Sans Serif",
                                    8,
                                    120,
                                    40,
                                    {{107, ControlKind::pushButton, "<", 10, 10, 12, 12},
                                     {1, ControlKind::defaultPushButton, "OK", 60, 10, 40, 14}}};
        TemplateDialog dialog(layout);
        // Read before the PictureButton is made, because that one takes over both the id and the
        // place of the template's button.
        const QRect place = dialog.control(107)->geometry();
        auto* start = new PictureButton(&dialog, 107, QStringLiteral("SYS_LARROW"), ButtonKind::push, 100);
        // The cast gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(dialog.control(107), static_cast<QWidget*>(start));
        QCOMPARE(start->geometry(), place);
        QCOMPARE(start->kind(), ButtonKind::pressAndRelease);
        QCOMPARE(start->id(), 107);
    }

    void beatBoxStepsWithinItsRange_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("arrow");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("posted");
        QTest::newRow("up") << 120 << BeatBox::rightArrowId << 121 << true;
        QTest::newRow("down") << 120 << BeatBox::leftArrowId << 119 << true;
        QTest::newRow("top") << 250 << BeatBox::rightArrowId << 250 << false;
        QTest::newRow("bottom") << 1 << BeatBox::leftArrowId << 1 << false;
        QTest::newRow("from 2") << 2 << BeatBox::leftArrowId << 1 << true;
        // setTempo keeps 300 as given. The up arrow then neither raises it nor pulls it back to
        // 250, and posts nothing.
        QTest::newRow("above the range") << 300 << BeatBox::rightArrowId << 300 << false;
    }

    void beatBoxStepsWithinItsRange()
    {
        QFETCH(int, start);
        QFETCH(int, arrow);
        QFETCH(int, expected);
        QFETCH(bool, posted);
        MessageRecorder parent;
        auto* box = new BeatBox(&parent, 360, 23, 86, 20, 120);
        QVERIFY(showAndWait(&parent));
        box->setTempo(start);
        // Delivering first gives the zero count its meaning: a message still waiting in the queue
        // would not be counted.
        deliverPosted();
        QCOMPARE(parent.count(tempoChangedMessage), 0); // setTempo tells nobody
        PictureButton* button = arrow == BeatBox::rightArrowId ? box->rightArrow() : box->leftArrow();
        click(button, QPoint(8, 8));
        QCOMPARE(box->tempo(), expected);
        deliverPosted();
        QCOMPARE(parent.count(tempoChangedMessage), posted ? 1 : 0);
        // front() needs at least one message, so the value is compared only in rows that expect a
        // post.
        if (posted)
            QCOMPARE(parent.of(tempoChangedMessage).front().wParam, WParam(expected));
    }

    void holdingAnArrowRepeats()
    {
        MessageRecorder parent;
        auto* box = new BeatBox(&parent, 360, 23, 86, 20, 100);
        QVERIFY(showAndWait(&parent));
        // In a box 86 wide the right arrow ends at 68 + 16 = 84, which leaves 2 pixels beside it;
        // the left arrow starts 1 pixel in.
        QCOMPARE(box->rightArrow()->geometry(), QRect(68, 2, 16, 16));
        QCOMPARE(box->leftArrow()->geometry(), QRect(1, 2, 16, 16));
        press(box->rightArrow(), QPoint(8, 8));
        // One click gives a single step, so reaching 102 from 100 shows that the hold repeats.
        QTRY_VERIFY_WITH_TIMEOUT(box->tempo() >= 102, 2000);
        release(box->rightArrow(), QPoint(8, 8));
        deliverPosted();
        const auto steps = parent.of(tempoChangedMessage);
        // Each step posts one message: a tempo of 103 needs three, the last carrying 103. Both
        // sides are read after the release, so the final number of steps does not matter.
        QCOMPARE(int(steps.size()), box->tempo() - 100);
        QCOMPARE(steps.back().wParam, WParam(box->tempo()));
    }
};

// The .moc include has to stay below the class: a Q_OBJECT class declared in a .cpp file needs its
// generated code compiled in that same file.
KELVANE_UI_SUITE("buttons", ButtonsTest);

#include "buttons_test.moc"

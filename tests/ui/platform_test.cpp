// The Qt side of the platform: numbered messages, the boxes and the rest of
// the user interface, pointer confinement, controls by number, dialogs from
// control tables, fonts, menus and the help window.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "controls/value_controls.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/fonts.h"
#include "platform/qt/help_window.h"
#include "platform/qt/menus.h"
#include "platform/qt/pointer_clip.h"
#include "platform/qt/qt_user_interface.h"
#include "resources/arranger_menu.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Answers the next modal box by pressing `button` (or Escape) once it is up.
void answerNextBox(QMessageBox::StandardButton button)
{
    // A zero timer fires on the next turn of an event loop, and the modal box runs that loop
    // itself. The call must therefore come before the showBox() it answers: showBox() does not
    // return until the box is closed, so a later call would never be reached.
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // NoButton stands for the Escape key. For a real button, box->button() gives null when the
        // box does not carry it, and then nothing is pressed.
        if (button == QMessageBox::NoButton)
            key(box, Qt::Key_Escape);
        else if (QAbstractButton* b = box->button(button))
            click(b, centre(b));
    });
}

// A receiver for numbered messages that counts what it gets and folds wParam, lParam and the
// message number into its result, so one comparison shows that the three values arrived unchanged.
// For message 100 with 1 and 2 it returns 1 + 2 + 100 = 103.
class Echo final : public QWidget, public WindowMessageHandler {
public:
    LParam windowMessage(const WindowMessage& m) override
    {
        ++handled;
        return static_cast<LParam>(m.wParam) + m.lParam + m.number;
    }
    // Goes up by one per message, sent or posted, so a test can tell whether a message has arrived
    // yet.
    int handled = 0;

protected:
    // Numbered messages come in as Qt events. dispatchWindowMessage() is asked first, and
    // QWidget::event() runs just for the events it turns down, so painting, focus and the like
    // still work.
    bool event(QEvent* e) override { return dispatchWindowMessage(e) || QWidget::event(e); }
};

// The numbers after the font are dialog units, not pixels: the dialog's width and height, then x,
// y, width and height per row. A row may end with a style and a maximum text length, as the 100 of
// control 10 does. The group style opens a new radio group, so 665 and 666 form one and 681 and
// 682 another. The tests below look rows up by id, so ids must stay unique here.
const DialogTemplate sampleLayout{
    30,
    "Sample Settings",
    "Arial",
    8,
    196,
    126,
    {
        {10, ControlKind::edit, "", 6, 5, 183, 11, controlStyle::centre, 100},
        {14, ControlKind::text, "", 48, 22, 40, 9, controlStyle::centre},
        {26, ControlKind::checkBox, "no MIDI assignment", 103, 47, 85, 9},
        {140, ControlKind::ownerDrawn, "", 13, 72, 44, 37},
        {665, ControlKind::radioButton, "C&lip overflows", 100, 80, 60, 9, controlStyle::group},
        {666, ControlKind::radioButton, "&Warn overflows", 100, 90, 60, 9},
        {681, ControlKind::radioButton, "playing", 160, 80, 30, 9, controlStyle::group},
        {682, ControlKind::radioButton, "never", 160, 90, 30, 9},
        {1, ControlKind::defaultPushButton, "OK", 73, 102, 62, 18},
        {2, ControlKind::pushButton, "&Cancel", 137, 102, 55, 18},
    },
};

} // namespace

// QtTest runs the private slots as separate tests, in the order they are declared; a slot whose
// name ends in _data fills the table for the slot of the same name. Pointer confinement, the
// override cursor and the help window belong to the whole program rather than to one test, so a
// slot that changes them puts them back before it ends.
class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void postedMessagesArriveLaterSentOnesAtOnce()
    {
        Echo target;
        postMessage(&target, 2001, 3, 4);
        // Still 0 straight after the post: the message is waiting in the queue, and no event has
        // been processed since.
        QCOMPARE(target.handled, 0);
        // The sent message overtakes the one posted before it, because sendMessage() calls the
        // handler directly and hands back its result, here 1 + 2 + 100.
        QCOMPARE(sendMessage(&target, 100, 1, 2), LParam(103));
        QCOMPARE(target.handled, 1);
        // Flushes the queue, so the posted 2001 becomes the second message handled.
        deliverPosted();
        QCOMPARE(target.handled, 2);
        // No receiver: nothing happens and the result is 0.
        postMessage(nullptr, 1);
        QCOMPARE(sendMessage(nullptr, 1, 2, 3), LParam(0));
    }

    void boxesCarryCaptionIconAndButtons_data()
    {
        // The enums travel through the table as plain ints, so the columns need no meta type for
        // them; the test casts the first two back when it fills the request.
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("qtIcon");
        QTest::addColumn<int>("qtButtons");
        QTest::addColumn<int>("escape");
        // With a single button, Escape has to mean that button. In the rows below it gives No when
        // there is no Cancel, and Cancel wherever there is one.
        QTest::newRow("error") << int(BoxIcon::hand) << int(BoxButtons::ok) << int(QMessageBox::Critical)
                               << int(QMessageBox::Ok) << int(QMessageBox::Ok);
        QTest::newRow("question") << int(BoxIcon::question) << int(BoxButtons::yesNo) << int(QMessageBox::Question)
                                  << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No);
        QTest::newRow("save") << int(BoxIcon::hand) << int(BoxButtons::yesNoCancel) << int(QMessageBox::Critical)
                              << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                              << int(QMessageBox::Cancel);
        QTest::newRow("driver") << int(BoxIcon::exclamation) << int(BoxButtons::retryCancel)
                                << int(QMessageBox::Warning) << int(QMessageBox::Retry | QMessageBox::Cancel)
                                << int(QMessageBox::Cancel);
        QTest::newRow("info") << int(BoxIcon::information) << int(BoxButtons::okCancel) << int(QMessageBox::Information)
                              << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Cancel);
    }

    void boxesCarryCaptionIconAndButtons()
    {
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, qtIcon);
        QFETCH(int, qtButtons);
        QFETCH(int, escape);
        const BoxRequest request{"warning", "arrangement has been modified\nsave it now", static_cast<BoxIcon>(icon),
                                 static_cast<BoxButtons>(buttons), false};
        // The box is built but not shown, so no event loop or queued answer is needed, and what is
        // checked is the state makeMessageBox() leaves behind.
        const auto box = makeMessageBox(request);
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        QCOMPARE(box->text(), QStringLiteral("arrangement has been modified\nsave it now"));
        QCOMPARE(int(box->icon()), qtIcon);
        QCOMPARE(int(box->standardButtons()), qtButtons);
        // The escape button is read before the box is shown, so it has to be set while the box is
        // built; Qt's own search for a suitable button happens later, on showing. standardButton()
        // turns the button pointer back into the enum value held in the table.
        QCOMPARE(int(box->standardButton(box->escapeButton())), escape);
    }

    void showBoxAnswersWithThePressedButton()
    {
        QtUserInterface ui;
        const BoxRequest save{"Warning", "save old arranger", BoxIcon::question, BoxButtons::yesNoCancel, false};
        // The answer is queued first because showBox() blocks. One call serves one box, so it is
        // repeated before every showBox() below.
        answerNextBox(QMessageBox::No);
        QCOMPARE(ui.showBox(save), BoxAnswer::no);
        answerNextBox(QMessageBox::Yes);
        QCOMPARE(ui.showBox(save), BoxAnswer::yes);
        // Escape gives the cautious answer.
        answerNextBox(QMessageBox::NoButton);
        // Yes, No and Cancel are all on offer here, and Escape must come out as cancel, not as no:
        // the caller has to be able to tell "do not save" from "do not go on".
        QCOMPARE(ui.showBox(save), BoxAnswer::cancel);
        const BoxRequest retry{"Error", "Error -10: Hardware timeout!", BoxIcon::hand, BoxButtons::retryCancel, true};
        answerNextBox(QMessageBox::Retry);
        QCOMPARE(ui.showBox(retry), BoxAnswer::retry);
    }

    void statusWaitCursorAndDispatch()
    {
        QtUserInterface ui;
        // No hook is set yet, so this text is lost. The comparison below expects a list with one
        // entry, which also shows that the text is not kept and delivered once a hook arrives.
        ui.showStatus("dropped without a status line");
        std::vector<std::string> shown;
        // The hook holds the vector by reference, so no status may be shown through this object
        // once the vector is gone.
        ui.setStatusHook([&](const std::string& text) { shown.push_back(text); });
        ui.showStatus("loading sampledata");
        QCOMPARE(shown, std::vector<std::string>{"loading sampledata"});

        // The calls nest: on, on, off leaves a depth of 1 and the cursor stays, and the second off
        // brings it to 0 and removes it. Code that sets the wait cursor can thus call other code
        // that does the same.
        ui.setWaitCursor(true);
        ui.setWaitCursor(true);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ui.setWaitCursor(false);
        QVERIFY(QApplication::overrideCursor());
        ui.setWaitCursor(false);
        // The depth must not fall below 0, or the next "on" would merely bring it back to 0 and
        // show no cursor.
        ui.setWaitCursor(false); // one "off" too many does nothing
        QVERIFY(!QApplication::overrideCursor());

        // One pass delivers what is queued, so STOP reaches a polling player.
        Echo target;
        postMessage(&target, 3008);
        ui.dispatchOneMessage();
        QCOMPARE(target.handled, 1);
    }

    void confinementClampsAndIsReleased()
    {
        MessageRecorder window;
        QVERIFY(showAndWait(&window));
        // The second corner lies outside the rectangle: 633 - 50 = 583 wide and 415 - 390 = 25
        // high. The last pixel inside is therefore (632, 414) in window coordinates.
        const QRect screen = screenRect(&window, QPoint(50, 390), QPoint(633, 415));
        QCOMPARE(screen.size(), QSize(583, 25));
        confinePointer(&window, screen);
        QVERIFY(isPointerConfined());
        const QPoint far = window.mapToGlobal(QPoint(700, 10));
        // Both axes clamp separately. x = 700 is too far right and becomes 632, the last column
        // inside; y = 10 is above the top edge and becomes 390.
        QCOMPARE(clampToConfinement(far), window.mapToGlobal(QPoint(632, 390)));
        // This overload takes and returns window coordinates, while the one above works in screen
        // coordinates. x = 10 rises to the left edge 50, and y = 500 falls to the last row, 414.
        QCOMPARE(clampToConfinement(&window, QPoint(10, 500)), QPoint(50, 414));
        QtUserInterface ui;
        // The user interface object did not set the confinement and still ends it, since the state
        // is shared by the whole program. Afterwards clamping hands a point back unchanged.
        ui.releaseCursorClip();
        QVERIFY(!isPointerConfined());
        QCOMPARE(clampToConfinement(far), far);
    }

    void controlsAreFoundByNumber()
    {
        QWidget parent;
        auto* button = new QPushButton(&parent);
        setControlId(button, 673);
        // The number lives in the widget's object name, so renaming a control by hand cuts it off
        // from findControl() and controlId().
        QCOMPARE(button->objectName(), QStringLiteral("ctl_673"));
        QCOMPARE(controlId(button), 673);
        QCOMPARE(findControl(&parent, 673), static_cast<QWidget*>(button));
        QCOMPARE(findControl<QPushButton>(&parent, 673), button);
        QVERIFY(!findControl(&parent, 674));
        // A widget that was never given a number reports -1, and a search for a number nobody has
        // gives null, as above.
        QCOMPARE(controlId(&parent), -1);
    }

    void dialogUnitsFollowTheDialogFont()
    {
        const QFont font = dialogFont("MS Sans Serif", 8);
        const DialogUnits units = DialogUnits::forFont(font);
        // A range rather than one value, because the average character size depends on the font
        // that is really installed.
        QVERIFY(units.baseX >= 5 && units.baseX <= 7);
        QVERIFY(units.baseY >= 12 && units.baseY <= 14);
        // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of
        // the base height. 40 by 16 units are thus 10 base widths by 2 base heights: with a base
        // of 6 by 13 that makes 60 by 26 pixels.
        QCOMPARE(units.toPixelsX(4), units.baseX);
        QCOMPARE(units.toPixelsY(8), units.baseY);
        QCOMPARE(units.toPixels(0, 0, 40, 16).size(), QSize(units.baseX * 10, units.baseY * 2));
    }

    void templateDialogBuildsEveryRow()
    {
        TemplateDialog dialog(sampleLayout);
        const DialogUnits& u = dialog.units();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sample Settings"));
        QCOMPARE(dialog.size(), QSize(u.toPixelsX(196), u.toPixelsY(126)));
        // Every row must yield a widget that can be found by its id and that sits exactly where
        // the unit conversion puts it. The check uses the dialog's own units, so it holds for
        // whatever font is in use.
        for (const ControlTemplate& row : sampleLayout.controls) {
            QWidget* c = dialog.control(row.id);
            QVERIFY2(c, qPrintable(QStringLiteral("control %1").arg(row.id)));
            QCOMPARE(c->geometry(), u.toPixels(row.x, row.y, row.cx, row.cy));
        }
        auto* name = dialog.control<QLineEdit>(10);
        QVERIFY(name);
        QCOMPARE(name->maxLength(), 100);
        QVERIFY(name->alignment() & Qt::AlignHCenter);
        QVERIFY(dialog.control<QPushButton>(1)->isDefault());

        // Radio buttons are exclusive within their group only.
        auto* clip = dialog.control<QRadioButton>(665);
        auto* warn = dialog.control<QRadioButton>(666);
        auto* playing = dialog.control<QRadioButton>(681);
        QVERIFY(showAndWait(&dialog));
        // The two clicks fall in different groups. If the group style on 681 were ignored, the
        // second click would clear 665 and the check below would fail.
        clickControl(dialog, 665);
        clickControl(dialog, 681);
        QVERIFY(clip->isChecked() && playing->isChecked());
        // OK covers the box of Warn here: the user clicks its text, right of OK.
        const int besideOk = dialog.control(1)->geometry().right() + 4 - warn->x();
        // The click position is relative to Warn, so Warn's x is taken off the dialog coordinate.
        // In dialog units OK ends at 73 + 62 = 135 and Warn starts at 100, which puts the click
        // about 35 units, plus 4 pixels, into a row 60 units wide. Choosing Warn must clear Clip
        // and leave the other group alone.
        click(warn, QPoint(besideOk, warn->height() / 2));
        QVERIFY(warn->isChecked() && !clip->isChecked() && playing->isChecked());
    }

    void dialogLayoutsAreReadFromText()
    {
        // The text packs in the cases a reader can trip over: a comment before the dialog line, an
        // empty line, runs of spaces, escaped quotes inside a text, a line ending in \r\n, and a
        // last line without any line end.
        const char* text = "# a comment, then the dialog and its controls\n"
                           "dialog 30 \"Sample Settings\" \"Arial\" 8 196 126\n"
                           "\n"
                           "edit    10 \"\"           6  5 183 11 centre max=100\n"
                           "text     0 \"say \\\"hi\\\"\"  1 22  47  9 right noprefix\r\n"
                           "radio  665 \"C&lip\"    130 41  94 10 group\n"
                           "default  1 \"OK\"        73 102 62 18";
        std::string error;
        const std::optional<DialogTemplate> layout = parseDialogTemplate(text, error);
        QVERIFY2(layout, error.c_str());
        QCOMPARE(layout->resourceId, 30);
        QCOMPARE(QString::fromStdString(layout->caption), QStringLiteral("Sample Settings"));
        QCOMPARE(QString::fromStdString(layout->fontName), QStringLiteral("Arial"));
        QVERIFY(layout->fontPoints == 8 && layout->cx == 196 && layout->cy == 126);
        // Rows keep the order of the text. Several style words are joined with "or", max=100
        // becomes the last field, and a row without styles or max= must equal one that leaves
        // those fields at their defaults.
        const std::vector<ControlTemplate> rows{
            {10, ControlKind::edit, "", 6, 5, 183, 11, controlStyle::centre, 100},
            {0, ControlKind::text, "say \"hi\"", 1, 22, 47, 9, controlStyle::right | controlStyle::noPrefix},
            {665, ControlKind::radioButton, "C&lip", 130, 41, 94, 10, controlStyle::group},
            {1, ControlKind::defaultPushButton, "OK", 73, 102, 62, 18},
        };
        QVERIFY(layout->controls == rows);
    }

    void brokenDialogLayoutsNameTheirLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString head = QStringLiteral("dialog 1 \"A\" \"Arial\" 8 10 10\n");
        // With no text there is no line to blame, so this message alone carries no line number.
        QTest::newRow("empty") << QString() << "no dialog line";
        QTest::newRow("no dialog line") << "push 1 \"OK\" 0 0 10 10"
                                        << "line 1: the first line must be: dialog id \"caption\" \"font\" points "
                                           "width height";
        QTest::newRow("short dialog") << "dialog 1 \"A\" 8 10 10"
                                      << "line 1: a dialog needs: dialog id \"caption\" \"font\" points width height";
        QTest::newRow("kind") << head + "button 1 \"OK\" 0 0 10 10"
                              << "line 2: unknown kind 'button'";
        QTest::newRow("unquoted text") << head + "push 1 OK 0 0 10 10"
                                       << "line 2: a control needs: kind id \"text\" x y width height";
        QTest::newRow("too few numbers") << head + "push 1 \"OK\" 0 0 10"
                                         << "line 2: a control needs: kind id \"text\" x y width height";
        QTest::newRow("id") << head + "push x \"OK\" 0 0 10 10"
                            << "line 2: the id is not a number: x";
        // Positions are whole numbers: 1.5 is refused rather than rounded.
        QTest::newRow("position") << head + "push 1 \"OK\" 0 1.5 10 10"
                                  << "line 2: not a number: 1.5";
        QTest::newRow("style") << head + "push 1 \"OK\" 0 0 10 10 bold"
                               << "line 2: unknown style 'bold'";
        QTest::newRow("length") << head + "edit 1 \"\" 0 0 10 10 max=-2"
                                << "line 2: not a length: max=-2";
        QTest::newRow("open quote") << head + "\n# fine\ntext 1 \"Name: 0 0 10 10"
                                    << "line 4: a quoted text does not end";
    }

    void brokenDialogLayoutsNameTheirLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        std::string said;
        // On failure the result is empty and the reason is in the second argument. The whole
        // message is compared, so changing a wording in the parser means changing the table too.
        QVERIFY(!parseDialogTemplate(text.toStdString(), said));
        QCOMPARE(QString::fromStdString(said), error);
    }

    void enterAndEscapeActAsOkAndCancel()
    {
        {
            // A fresh dialog for each key, because the key closes the dialog and leaves its result
            // behind.
            TemplateDialog dialog(sampleLayout);
            QSignalSpy commands(&dialog, &TemplateDialog::commandIssued);
            QVERIFY(showAndWait(&dialog));
            key(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            // Escape must report command 2, the id of Cancel, exactly once, even though it both
            // rejects the dialog and stands for a button.
            QCOMPARE(commands.count(), 1);
            QCOMPARE(commands.at(0).at(0).toInt(), 2);
        }
        {
            TemplateDialog dialog(sampleLayout);
            QSignalSpy commands(&dialog, &TemplateDialog::commandIssued);
            QVERIFY(showAndWait(&dialog));
            key(&dialog, Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Enter presses the default button, the row with id 1, so the command is the same as
            // for a click on OK.
            QCOMPARE(commands.at(0).at(0).toInt(), 1);
        }
    }

    void drawnControlTakesThePlaceholdersPlace()
    {
        TemplateDialog dialog(sampleLayout);
        // Read before the knob is made, since from then on control 140 is the knob and the
        // placeholder's geometry can no longer be asked for.
        const QRect place = dialog.control(140)->geometry();
        auto* knob = new RotaryControl(&dialog, 140, 50, 40.0, 100.0);
        QCOMPARE(dialog.control(140), static_cast<QWidget*>(knob));
        QCOMPARE(knob->geometry(), place);
        // One widget with this name means the placeholder no longer answers to it; a second one
        // would make a search by number ambiguous.
        QCOMPARE(dialog.findChildren<QWidget*>(controlName(140)).size(), 1);
        // The layout has no row 999, so there is no place to take over and attach() refuses.
        QVERIFY(!dialog.attach(999, new QWidget));
    }

    void fontsStandInForTheRequestedFaces_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("height");
        QTest::newRow("ARIAL 14") << "ARIAL" << 14;
        QTest::newRow("ARIAL 10") << "ARIAL" << 10;
        QTest::newRow("MS Sans Serif 12") << "MS Sans Serif" << 12;
    }

    void fontsStandInForTheRequestedFaces()
    {
        QFETCH(QString, face);
        QFETCH(int, height);
        // The sign of the height decides how it is measured. A positive 14 asks for a cell of 14
        // pixels, and 13 to 15 pass because font sizes round; the -11 further down must give a
        // pixel size of exactly 11.
        const QFont font = programFont(face, height, 100);
        const QFontInfo info(font);
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
        QVERIFY(!info.fixedPitch());
        // A positive height is the whole character cell.
        QVERIFY(std::abs(cellHeight(font) - height) <= 1);
        // A negative height is the characters alone.
        QCOMPARE(programFont(face, -11).pixelSize(), 11);
    }

    void menuBarFromTheArrangerMenu()
    {
        QWidget owner;
        CommandMenuBar bar(arrangerMenu(), &owner);
        QStringList titles;
        for (QAction* a : bar.actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Arranger", "&Cutter", "&Help"}));
        const int ids[] = {24330, 24333, 24334, 24340, 206, 229, 227, 208, 220, 221, 222, 209, 203, 214, 215,
                           218,   219,   224,   225,   204, 210, 211, 212, 213, 226, 901, 902, 903, 200};
        // Looks up every command by its id, so an entry dropped from the menu is reported by
        // number.
        for (int id : ids)
            QVERIFY2(bar.action(id), qPrintable(QString::number(id)));
        // The item text includes the tab and the shortcut after it, so code that replaces the text
        // has to supply the shortcut again if it should stay visible.
        QCOMPARE(bar.itemText(203), QStringLiteral("Hide &Grid\tCtrl+G"));
        QCOMPARE(bar.itemText(24340), QStringLiteral("&Quit"));

        owner.resize(640, 100);
        bar.setGeometry(0, 0, 640, bar.sizeHint().height());
        // chooseFromMenu() works on the menus of a visible window, so the owner is sized and shown
        // first.
        QVERIFY(showAndWait(&owner));
        QSignalSpy commands(&bar, &CommandMenuBar::command);
        QVERIFY(chooseFromMenu(&owner, 214));
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).toInt(), 214);
        // The owner flips the mark: the choice leaves it as it was.
        QVERIFY(!bar.isChecked(214));
        // The same choice again with the mark set: Qt would flip a checkable action by itself, so
        // both directions have to be seen to leave the mark alone.
        bar.setChecked(214, true);
        QVERIFY(chooseFromMenu(&owner, 214));
        QVERIFY(bar.isChecked(214));

        bar.setItemText(203, QStringLiteral("Show &Grid"));
        QCOMPARE(bar.itemText(203), QStringLiteral("Show &Grid"));
        bar.setItemEnabled(218, false);
        QVERIFY(!bar.isItemEnabled(218));
        // A greyed item gives no command, and the menus close again.
        QVERIFY(!chooseFromMenu(&owner, 218));
        // Still the two choices of 214: the greyed 218 added nothing.
        QCOMPARE(commands.count(), 2);
        QVERIFY(!QApplication::activePopupWidget());
    }

    void helpOpensAtTheContextsAnchor()
    {
        for (int context : {1, 2, 4, 5, 6, 7, 8, 9})
            QVERIFY2(hasHelpContext(context), qPrintable(QString::number(context)));
        // Context 3 has no help of its own, so its address falls back to the index instead of
        // being empty.
        QVERIFY(!hasHelpContext(3));
        QCOMPARE(helpUrl(3), helpIndexUrl());
        QCOMPARE(helpUrl(7).fragment(), QStringLiteral("context-7"));

        HelpWindow* window = openHelp(7);
        QVERIFY(window && window->isVisible());
        // Opening help loads the page at the anchor of the context, and the text check that
        // follows shows that the page was really found and not just addressed.
        QCOMPARE(window->currentUrl(), helpUrl(7));
        QVERIFY(window->browser()->toPlainText().contains(QStringLiteral("Arranger audio settings")));
        QCOMPARE(openHelpOnHelp(), window); // one window for the whole program
        QCOMPARE(window->currentUrl().fragment(), QStringLiteral("help-on-help"));
        // The window outlives this test, so it is closed here rather than left on screen for
        // whatever runs next.
        window->close();
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc file has to be included below, after
// the class is complete.
KELVANE_UI_SUITE("platform", PlatformTest);

#include "platform_test.moc"

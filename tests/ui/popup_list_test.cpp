// The popup list: its rows newest first, opening by its button, choosing by
// pressing or dragging onto a row, the report on release, its hover text.

#include "tests/ui/ui_test_support.h"

#include "controls/bitmap_button.h"
#include "controls/popup_list.h"
#include "platform/qt/pointer_clip.h"
#include "resources/string_table.h"

#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Kept in the order of adding, which is the reverse of the rows: " 1" goes in last and becomes row
// 0, "no grid" goes in first and ends up as row 14. The leading blanks belong to the texts and are
// compared with them.
const char* gridItems[] = {"no grid", "64T", "32T", "16T", " 8T", " 4T", " 2T", " 1T",
                           "64",      "32",  "16",  " 8",  " 4",  " 2",  " 1"};

// The y of the middle of row r.
int rowY(const PopupList& list, int r) { return list.headerHeight() + 3 + r * PopupList::rowHeight + 9; }

// Opens through the button child, not the list itself; (7, 7) is the middle of its 15 by 15 face.
void openList(PopupList* list) { click(list->popupButton(), QPoint(7, 7)); }

} // namespace

// Qt Test runs each private slot as a test. Every slot builds its own parent and lists, so none
// depends on what another left behind.
class PopupListTest : public QObject {
    Q_OBJECT
private slots:
    void rowsReadNewestFirst()
    {
        // Declared before the lists so that it is destroyed after them. A Qt parent deletes the
        // children it still has, which must not happen to these lists on the stack.
        MessageRecorder parent;
        PopupList grid(&parent, 360, 63, 86, 20, gridListMessage);
        QVERIFY(!grid.popupButton()->isEnabled()); // disabled until the first item
        for (const char* item : gridItems)
            grid.addItem(item);
        // A null item adds no row: the count stays at the 15 real ones.
        grid.addItem(nullptr);
        QCOMPARE(grid.count(), 15);
        QCOMPARE(grid.items(),
                 (QStringList{" 1", " 2", " 4", " 8", "16", "32", "64", " 1T", " 2T", " 4T", " 8T", "16T", "32T", "64T",
                              "no grid"}));
        // The first item added is the current text.
        QCOMPARE(grid.currentText(), QStringLiteral("no grid"));
        QVERIFY(grid.popupButton()->isEnabled());
        QCOMPARE(grid.headerHeight(), 17);
        QCOMPARE(grid.height(), 20);
        // Header, fifteen rows of 18 and 5 more pixels: 17 + 270 + 5 = 292.
        QCOMPARE(grid.openHeight(), 17 + 15 * 18 + 5);
        QCOMPARE(grid.popupButton()->geometry(), QRect(66, 2, 15, 15));

        // The text given to the constructor counts as the first item, so it is the current text
        // and, being the oldest, the last row.
        PopupList input(&parent, 360, 3, 86, 20, inputListMessage, "optical");
        input.addItem("coaxial 1");
        input.addItem("coaxial 2");
        QCOMPARE(input.currentText(), QStringLiteral("optical"));
        QCOMPARE(input.items().last(), QStringLiteral("optical"));
        input.setCurrentText("coaxial 1");
        QCOMPARE(input.currentText(), QStringLiteral("coaxial 1"));
    }

    void dragOntoARowAndRelease()
    {
        MessageRecorder parent;
        // On the heap because the parent deletes it.
        auto* grid = new PopupList(&parent, 360, 63, 86, 20, gridListMessage);
        for (const char* item : gridItems)
            grid->addItem(item);
        // The list must be visible first: Qt lets only visible widgets grab the mouse.
        QVERIFY(showAndWait(&parent));

        openList(grid);
        QVERIFY(grid->isOpen());
        QCOMPARE(grid->size(), QSize(86, grid->openHeight()));
        QCOMPARE(grid->geometry().topLeft(), QPoint(360, 63));
        QVERIFY(isPointerConfined());
        QCOMPARE(QWidget::mouseGrabber(), static_cast<QWidget*>(grid));
        QCOMPARE(parent.count(gridListMessage), 0);

        // The text follows the row under the pointer before the release.
        press(grid, QPoint(30, rowY(*grid, 1)));
        // rowY gives 17 + 3 + 18 + 9 = 47 for row 1, the middle of " 2". Row 4 lies at 101 and
        // holds "16".
        QCOMPARE(grid->currentText(), QStringLiteral(" 2"));
        move(grid, QPoint(30, rowY(*grid, 4)));
        QCOMPARE(grid->currentText(), QStringLiteral("16"));
        QCOMPARE(grid->currentRow(), 4);
        QCOMPARE(parent.count(gridListMessage), 0);
        release(grid, QPoint(30, rowY(*grid, 4)));

        QVERIFY(!grid->isOpen());
        QCOMPARE(grid->height(), 20);
        QVERIFY(!isPointerConfined());
        // Closing resets the row to 0 although "16" was row 4, so the choice lives on in the text,
        // which is also what the report carries.
        QCOMPARE(grid->currentRow(), 0);
        const auto reports = parent.of(gridListMessage);
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(reports[0].wParam, WParam(0));
        QCOMPARE(reports[0].text, std::string("16"));
    }

    void releasingOnTheHeaderKeepsTheLastRow()
    {
        MessageRecorder parent;
        auto* input = new PopupList(&parent, 360, 3, 86, 20, inputListMessage, "optical");
        input->addItem("coaxial 1");
        input->addItem("coaxial 2");
        QVERIFY(showAndWait(&parent));
        openList(input);
        // Newest first, the rows are "coaxial 2", "coaxial 1", "optical", so row 1 is "coaxial 1".
        press(input, QPoint(20, rowY(*input, 1)));
        // y 8 is inside the header, above the first row, so no row replaces the one chosen before.
        move(input, QPoint(20, 8));
        release(input, QPoint(20, 8));
        QCOMPARE(parent.of(inputListMessage).back().text, std::string("coaxial 1"));

        // A click on the header of the closed list reports the text unchanged.
        click(input, QPoint(20, 8));
        // One report from the drag and one from this click.
        QCOMPARE(parent.count(inputListMessage), 2);
        QCOMPARE(parent.of(inputListMessage).back().text, std::string("coaxial 1"));
    }

    void aPointerBelowTheLastRowMeansTheLastRow()
    {
        MessageRecorder parent;
        auto* input = new PopupList(&parent, 360, 3, 86, 20, inputListMessage, "optical");
        input->addItem("coaxial 1");
        QVERIFY(showAndWait(&parent));
        openList(input);
        // Two items fill rows 0 and 1 only. Row 5 would be at 17 + 3 + 90 + 9 = 119, far below
        // them.
        press(input, QPoint(20, rowY(*input, 5)));
        QCOMPARE(input->currentText(), QStringLiteral("optical"));
        release(input, QPoint(20, rowY(*input, 5)));
        QCOMPARE(parent.of(inputListMessage).back().text, std::string("optical"));
    }

    void aListWithoutItemsIgnoresTheMouse()
    {
        MessageRecorder parent;
        auto* empty = new PopupList(&parent, 10, 10, 86, 20, gridListMessage);
        QVERIFY(showAndWait(&parent));
        click(empty, QPoint(20, 8));
        openList(empty);
        QVERIFY(!empty->isOpen());
        QCOMPARE(parent.count(gridListMessage), 0);
    }

    void theButtonsHoverTextIsTheLists()
    {
        MessageRecorder parent;
        auto* input = new PopupList(&parent, 360, 3, 86, 20, inputListMessage, "optical");
        QVERIFY(showAndWait(&parent));
        hover(input->popupButton(), QPoint(4, 4));
        hover(input->popupButton(), QPoint(6, 6));
        deliverPosted();
        // Checked first, because the loop below would pass over an empty list without comparing
        // anything.
        QVERIFY(!parent.statusNumbers().empty());
        for (WParam number : parent.statusNumbers())
            QCOMPARE(number, WParam(texts::openSelectionBox));
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc include after this line is needed for
// its meta-object.
KELVANE_UI_SUITE("popup_list", PopupListTest);

#include "popup_list_test.moc"

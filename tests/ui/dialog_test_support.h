#pragma once
// Acting on the program's table-built dialogs by control number, as a user
// does: clicks on buttons and list items, typing into edits; plus small
// sample and arrangement files for the file dialogs.

#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_template.h"
#include "tests/ui/user_input.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include <fstream>
#include <string>

namespace kelvane::test {

// Clicks control `id`: a check box or a radio button on its box, at its
// left, any other control in its middle.
inline void clickControl(QWidget& dialog, int id)
{
    QWidget* w = findControl(&dialog, id);
    QVERIFY2(w, qPrintable(QStringLiteral("no control %1").arg(id)));
    const bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
    click(w, box ? QPoint(4, w->height() / 2) : centre(w));
}

// Replaces the text of an edit by typing, as a user clicks into it, selects
// all and types.
inline void typeInto(QLineEdit* e, const QString& text)
{
    QVERIFY(e);
    click(e, QPoint(4, e->height() / 2));
    QVERIFY2(e->hasFocus(), "the edit took no focus");
    key(e, Qt::Key_A, Qt::ControlModifier);
    key(e, Qt::Key_Delete);
    type(e, text);
}
inline void typeInto(QWidget& dialog, int id, const QString& text)
{
    auto* e = findControl<QLineEdit>(&dialog, id);
    QVERIFY2(e, qPrintable(QStringLiteral("no edit %1").arg(id)));
    typeInto(e, text);
}

inline QStringList listTexts(QWidget& dialog, int id)
{
    QStringList out;
    if (auto* l = findControl<QListWidget>(&dialog, id))
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
    return out;
}

inline QPoint itemPoint(QListWidget* l, int row) { return l->visualItemRect(l->item(row)).center(); }

inline void clickItem(QWidget& dialog, int id, int row)
{
    auto* l = findControl<QListWidget>(&dialog, id);
    QVERIFY(l && row < l->count());
    click(l->viewport(), itemPoint(l, row));
}

inline void doubleClickItem(QWidget& dialog, int id, int row)
{
    auto* l = findControl<QListWidget>(&dialog, id);
    QVERIFY(l && row < l->count());
    dclick(l->viewport(), itemPoint(l, row));
}

inline QString controlText(QWidget& dialog, int id)
{
    QWidget* w = findControl(&dialog, id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return w ? w->property("text").toString() : QString();
}

inline bool controlEnabled(QWidget& dialog, int id)
{
    QWidget* w = findControl(&dialog, id);
    return w && w->isEnabled();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A cutter file naming its sample `name`, of `rate`, mono or stereo.
inline void writeSampleFile(const std::string& path, const std::string& name, int rate, bool stereo)
{
    writeText(path,
              ".data\n file = \"" + path + ".tds\"\n length = 4000\n stereo = " + (stereo ? "1" : "0") +
                  "\n rate = " + std::to_string(rate) + "\n name = \"" + name + "\"\n.def\n.seq\n.end\n");
}

inline void writeArrangementFile(const std::string& path, const std::string& name, int rate)
{
    writeText(path, ".globals\n mtname = \"" + name + "\"\n mtfreq = " + std::to_string(rate) + "\n.end\n");
}

} // namespace kelvane::test

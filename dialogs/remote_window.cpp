/*
 * Lays out a remote control's keys from one table and turns clicks into driver commands. The
 * constructor makes a picture button or a text button for each row, and both kinds report their id
 * to send(), which looks the row up again and passes its code on. The "Start ID" label is no
 * control: paintEvent() draws it.
 */
#include "dialogs/remote_window.h"

#include "controls/bitmap_button.h"
#include "driver/vortan.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include <iterator>

namespace kelvane {
namespace {

// Ids must stay unique, since findKey() takes the first match. The digit keys' codes are 15 plus
// the digit: "0" sends 15 and "9" sends 24. The lower transport row ends at y 72, inside
// shortHeight (80), and the lowest keys end at 228, inside fullHeight (230); a key placed further
// down would be cut off.
constexpr RemoteKey keys[] = {
    {308, "ROPEN_BMP", nullptr, 0, 1, 32, 32, true, 9},
    {302, "RSTOP_BMP", nullptr, 32, 1, 32, 32, false, 0},
    {300, "RPLAY_BMP", nullptr, 64, 1, 64, 32, false, 1},
    {307, "RPAUSE_BMP", nullptr, 128, 1, 32, 32, false, 8},
    {301, "RREC_BMP", nullptr, 160, 1, 32, 32, false, 2},
    {305, "RFB_BMP", nullptr, 32, 40, 32, 32, false, 5},
    {303, "RFF_BMP", nullptr, 64, 40, 32, 32, false, 4},
    {306, "RFBS_BMP", nullptr, 96, 40, 32, 32, false, 7},
    {304, "RFFS_BMP", nullptr, 128, 40, 32, 32, false, 6},
    {319, "RSIDAUTO_BMP", nullptr, 128, 132, 64, 16, false, 11},
    {320, "RSIDWRITE_BMP", nullptr, 128, 148, 64, 16, false, 12},
    {321, "RSIDERASE_BMP", nullptr, 128, 164, 64, 16, false, 13},
    {322, "RSIDRENUM_BMP", nullptr, 128, 180, 64, 16, false, 14},
    {323, "RDISPMODE_BMP", nullptr, 128, 212, 64, 16, false, 10},
    {309, nullptr, "1", 0, 100, 32, 32, false, 16},
    {310, nullptr, "2", 32, 100, 32, 32, false, 17},
    {311, nullptr, "3", 64, 100, 32, 32, false, 18},
    {312, nullptr, "4", 0, 132, 32, 32, false, 19},
    {313, nullptr, "5", 32, 132, 32, 32, false, 20},
    {314, nullptr, "6", 64, 132, 32, 32, false, 21},
    {315, nullptr, "7", 0, 164, 32, 32, false, 22},
    {316, nullptr, "8", 32, 164, 32, 32, false, 23},
    {317, nullptr, "9", 64, 164, 32, 32, false, 24},
    {318, nullptr, "0", 32, 196, 32, 32, false, 15},
};

const RemoteKey* findKey(int id)
{
    for (const RemoteKey& k : keys)
        if (k.id == id)
            return &k;
    return nullptr;
}

} // namespace

const RemoteKey* remoteKeys(int* count)
{
    *count = static_cast<int>(std::size(keys));
    // The table is static: the pointer stays valid and the caller must not free it.
    return keys;
}

RemoteWindow::RemoteWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setWindowClass(this, "RemoteWin");
    setWindowTitle(QStringLiteral("Remote Control"));
    // Closing the window deletes it, so it must be created with new, and pointers to it are dead
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(face);
    setAutoFillBackground(true);
    elite_ = programFont(QStringLiteral("Elite"), 11, 100);
    // Maximised, the window grows to show every key, and no further; restored,
    // it shows the transport keys again.
    setMaximumSize(width, fullHeight);
    setGeometry(200, 200, width, shortHeight);
    for (const RemoteKey& k : keys) {
        if (k.picture) {
            auto* b = new PictureButton(this, k.id, QString::fromLatin1(k.picture), k.x, k.y, k.w, k.h,
                                        k.pressAndRelease ? ButtonKind::pressAndRelease : ButtonKind::push);
            // The message kind is ignored: each notification sends the key's code.
            connect(b, &PressButton::notified, this, [this](int id, ButtonMessage) { send(id); });
        } else {
            auto* b = new QPushButton(QString::fromLatin1(k.text), this);
            b->setGeometry(k.x, k.y, k.w, k.h);
            b->setFocusPolicy(Qt::NoFocus);
            setControlId(b, k.id);
            // Copied for the lambda, which outlives this turn of the loop.
            const int id = k.id;
            connect(b, &QPushButton::clicked, this, [this, id] { send(id); });
        }
    }
}

QWidget* RemoteWindow::key(int id) const { return findControl(this, id); }

void RemoteWindow::send(int id)
{
    const RemoteKey* k = findKey(id);
    if (!k)
        return;
    VORTAN_REMOTESEND(k->code);
    // Stop also lets the Play picture up, as nothing reports the recorder's state back.
    if (id == stopKey)
        if (auto* play = findControl<PressButton>(this, playKey))
            play->setPressed(false);
}

void RemoteWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(elite_);
    const QString label = QStringLiteral("Start ID");
    // The bounding rectangle is relative to the text's baseline, which this puts at y 127 less the
    // ascent: an ascent of 11 gives 116.
    const QRect box = p.fontMetrics().boundingRect(label).translated(135, 116 - p.fontMetrics().ascent() + 11);
    p.fillRect(box, QColor(200, 200, 200));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, label);
}

} // namespace kelvane

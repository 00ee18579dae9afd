#include "platform/qt/pointer_clip.h"

#include "platform/instance.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace kelvane {
namespace {

class ConfinementFilter;

// The rectangle the pointer is held in, and the filter that holds it there
// (installed on the application at the first confinement).
struct Confinement {
    QPointer<QWidget> owner;
    QRect rect;
    bool active = false;
    ConfinementFilter* filter = nullptr;
};

Confinement& confinement() { return instance<Confinement>(); }

// Pulls the pointer back into the rectangle on every move while confined,
// and drops a press that lands outside it where the pointer could not be
// moved back. Only the events the window system hands to a window are
// looked at, before Qt passes them on to the widget under the pointer.
class ConfinementFilter final : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (!confinement().active || !target->isWindowType())
            return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const QPoint inside = clampToConfinement(global);
        if (inside == global)
            return false;
        if (type == QEvent::MouseMove) {
            QCursor::setPos(inside);
            return false;
        }
        return true;
    }
};

void installFilter()
{
    ConfinementFilter*& filter = confinement().filter;
    if (!filter && qApp) {
        filter = new ConfinementFilter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace

QRect screenRect(const QWidget* widget, QPoint topLeft, QPoint bottomRightExclusive)
{
    const QPoint a = widget->mapToGlobal(topLeft);
    const QPoint b = widget->mapToGlobal(bottomRightExclusive);
    return QRect(a, QPoint(std::max(a.x(), b.x() - 1), std::max(a.y(), b.y() - 1)));
}

void confinePointer(QWidget* owner, const QRect& screen)
{
    installFilter();
    Confinement& c = confinement();
    c.owner = owner;
    c.rect = screen.normalized();
    c.active = true;
    const QPoint now = QCursor::pos();
    const QPoint inside = clampToConfinement(now);
    if (inside != now)
        QCursor::setPos(inside);
}

void releasePointer()
{
    Confinement& c = confinement();
    c.owner = nullptr;
    c.active = false;
    c.rect = {};
}

bool isPointerConfined() { return confinement().active; }

QRect pointerConfinement() { return confinement().active ? confinement().rect : QRect{}; }

QPoint clampToConfinement(QPoint global)
{
    const Confinement& c = confinement();
    if (!c.active || c.rect.isEmpty())
        return global;
    return {std::clamp(global.x(), c.rect.left(), c.rect.right()),
            std::clamp(global.y(), c.rect.top(), c.rect.bottom())};
}

QPoint clampToConfinement(const QWidget* widget, QPoint local)
{
    if (!confinement().active)
        return local;
    return widget->mapFromGlobal(clampToConfinement(widget->mapToGlobal(local)));
}

} // namespace kelvane

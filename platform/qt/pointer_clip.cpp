#include "platform/qt/pointer_clip.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace kelvane {
namespace {

struct Confinement {
    QPointer<QWidget> grabber;
    QRect rect;
    bool active = false;
};

Confinement& confinement()
{
    static Confinement c;
    return c;
}

// Pulls the pointer back into the rectangle on every move while confined.
class ConfinementFilter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove && confinement().active) {
            const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            const QPoint inside = clampToConfinement(global);
            if (inside != global)
                QCursor::setPos(inside);
        }
        return false;
    }
};

void installFilter()
{
    static ConfinementFilter* filter = nullptr;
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

void confinePointer(QWidget* grabber, const QRect& screen)
{
    installFilter();
    Confinement& c = confinement();
    if (c.grabber && c.grabber != grabber && QWidget::mouseGrabber() == c.grabber)
        c.grabber->releaseMouse();
    c.grabber = grabber;
    c.rect = screen.normalized();
    c.active = true;
    if (grabber && grabber->isVisible())
        grabber->grabMouse();
    const QPoint now = QCursor::pos();
    const QPoint inside = clampToConfinement(now);
    if (inside != now)
        QCursor::setPos(inside);
}

void releasePointer()
{
    Confinement& c = confinement();
    if (c.grabber && QWidget::mouseGrabber() == c.grabber)
        c.grabber->releaseMouse();
    c.grabber = nullptr;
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

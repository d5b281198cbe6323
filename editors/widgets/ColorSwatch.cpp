/*
 * Paints the swatch as its colour filling the frame's inside, with the box frame drawn over it,
 * and emits Clicked on a left-button release inside it while it is enabled.
 */
#include "editors/widgets/ColorSwatch.h"

#include <QMouseEvent>
#include <QPainter>

#include "editors/widgets/XKT_Ctrl.h"

namespace cx {

TColorSwatch::TColorSwatch(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setMinimumSize(36, 20);
    setCursor(Qt::PointingHandCursor);
}

void TColorSwatch::SetColor(TColorRef c)
{
    // An unchanged colour skips the repaint.
    if (c == colour_) return;
    colour_ = c;
    update();
}

void TColorSwatch::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(contentsRect(), ToQColor(colour_));
    p.end();
    QFrame::paintEvent(event);
}

void TColorSwatch::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the swatch after pressing on it emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
        emit Clicked();
    QFrame::mouseReleaseEvent(event);
}

} // namespace cx

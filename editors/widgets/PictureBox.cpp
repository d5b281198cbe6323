/*
 * Draws a sunken, framed picture well: the image scaled to fit and centred, or a dotted cross when
 * no image is set. It emits Clicked on a left-button release inside the widget.
 */
#include "editors/widgets/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace cx {

TPictureBox::TPictureBox(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setCursor(Qt::PointingHandCursor);
    // CustomContextMenu makes a right click emit customContextMenuRequested instead of showing a
    // default menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void TPictureBox::SetPicture(const QImage& image)
{
    image_ = image;
    update();
}

void TPictureBox::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    // A one-pixel inset inside the contents, so the picture does not touch the frame.
    const QRect inside = contentsRect().adjusted(1, 1, -1, -1);
    if (image_.isNull()) {
        // an empty well: a faint cross says "nothing loaded"
        p.setPen(QPen(palette().color(isEnabled() ? QPalette::Mid : QPalette::Midlight), 1, Qt::DotLine));
        p.drawLine(inside.topLeft(), inside.bottomRight());
        p.drawLine(inside.topRight(), inside.bottomLeft());
        return;
    }
    // For example, a 200x100 image in a 90x90 area scales to 90x45 and is placed (90 - 45) / 2 =
    // 22 pixels down, using integer division.
    const QSize s = image_.size().scaled(inside.size(), Qt::KeepAspectRatio);
    const QRect target(inside.left() + (inside.width() - s.width()) / 2,
                       inside.top() + (inside.height() - s.height()) / 2, s.width(), s.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

void TPictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the widget, so dragging off before releasing cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
    QFrame::mouseReleaseEvent(event);
}

} // namespace cx

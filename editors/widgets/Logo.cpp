/*
 * Paints the logo into a pixmap of the requested size, in layers: a vertical sky gradient, a
 * radial sun glow, a dark curved ground, then the name with a drop shadow and a subtitle. Every
 * position and font size is a fraction of the width or height, so the picture scales with size.
 */
#include "editors/widgets/Logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace cx {

QPixmap CandelorixLogo(QSize size)
{
    // The pixmap starts out uninitialised, and the full-rect sky fill below covers every pixel.
    QPixmap pm(size);
    const qreal w = size.width(), h = size.height();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(18, 32, 70));
    sky.setColorAt(0.55, QColor(120, 86, 120));
    sky.setColorAt(0.78, QColor(236, 150, 84));
    sky.setColorAt(1.0, QColor(60, 40, 36));
    p.fillRect(pm.rect(), sky);
    // the sun, low over the horizon, with its glow
    const QPointF sun(w * 0.78, h * 0.78);
    // The glow fades to full transparency at its rim, 0.55 of the height from the sun's centre.
    QRadialGradient glow(sun, h * 0.55);
    glow.setColorAt(0.0, QColor(255, 244, 214, 255));
    glow.setColorAt(0.12, QColor(255, 214, 140, 230));
    glow.setColorAt(0.4, QColor(255, 170, 90, 90));
    glow.setColorAt(1.0, QColor(255, 140, 70, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(sun, h * 0.55, h * 0.55);
    // rolling ground in front of it
    QPainterPath ground;
    ground.moveTo(0, h * 0.84);
    // The ground's edge runs from 0.84 of the height at the left to 0.82 at the right, bending
    // through the two control points.
    ground.cubicTo(w * 0.3, h * 0.76, w * 0.6, h * 0.92, w, h * 0.82);
    ground.lineTo(w, h);
    ground.lineTo(0, h);
    ground.closeSubpath();
    QLinearGradient earth(0, h * 0.78, 0, h);
    earth.setColorAt(0, QColor(40, 34, 40));
    earth.setColorAt(1, QColor(14, 12, 16));
    p.setBrush(earth);
    p.drawPath(ground);
    // the name
    QFont title("Sans Serif");
    // The font size follows the height: the default 142-pixel height gives a 42-pixel title.
    title.setPixelSize(int(h * 0.30));
    title.setBold(true);
    title.setLetterSpacing(QFont::PercentageSpacing, 104);
    p.setFont(title);
    // The translucent black copy is drawn 2 pixels down and to the right first, so the light text
    // covers it and leaves a shadow.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QRectF(w * 0.05 + 2, h * 0.22 + 2, w * 0.7, h * 0.4), Qt::AlignLeft | Qt::AlignVCenter,
               "Candelorix");
    p.setPen(QColor(255, 248, 236));
    p.drawText(QRectF(w * 0.05, h * 0.22, w * 0.7, h * 0.4), Qt::AlignLeft | Qt::AlignVCenter, "Candelorix");
    QFont sub("Sans Serif");
    sub.setPixelSize(int(h * 0.095));
    p.setFont(sub);
    p.setPen(QColor(255, 236, 210, 220));
    p.drawText(QRectF(w * 0.055, h * 0.56, w * 0.7, h * 0.14), Qt::AlignLeft | Qt::AlignVCenter,
               "photorealistic rendering");
    return pm;
}

} // namespace cx

#include "app/ui/Look.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>

#include <algorithm>

namespace cx {

namespace {

// The text colour of the dark workspace.
const QColor LookText(220, 222, 226);

// Fusion draws its own icons dark, for a light window: the chevron of a
// toolbar too narrow for all its items (its other items are reached there)
// vanished on the dark toolbar. Drawn here in the window's text colour.
class TLookStyle : public QProxyStyle
{
  public:
    explicit TLookStyle(QStyle* base) : QProxyStyle(base) {}
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return Chevron(icon == SP_ToolBarVerticalExtensionButton);
        return QProxyStyle::standardIcon(icon, option, widget);
    }

  private:
    static QIcon Chevron(bool down)
    {
        QIcon result;
        for (int size : {8, 16, 32}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(LookText, std::max(1.0, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (down) {
                p.translate(size, 0);
                p.rotate(90);
            }
            const double s = size;
            for (double x : {0.22 * s, 0.52 * s}) {
                const QPointF a(x, 0.25 * s), b(x + 0.25 * s, 0.5 * s), c(x, 0.75 * s);
                p.drawLine(a, b);
                p.drawLine(b, c);
            }
            p.end();
            result.addPixmap(pm);
        }
        return result;
    }
};

} // namespace

// A dark workspace keeps the eye on the picture.
void UseDarkLook(QApplication& app)
{
    app.setStyle(new TLookStyle(QStyleFactory::create("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 47, 51));
    p.setColor(QPalette::WindowText, LookText);
    p.setColor(QPalette::Base, QColor(32, 34, 37));
    p.setColor(QPalette::AlternateBase, QColor(45, 47, 51));
    p.setColor(QPalette::ToolTipBase, QColor(250, 250, 240));
    p.setColor(QPalette::ToolTipText, QColor(20, 20, 20));
    p.setColor(QPalette::Text, LookText);
    p.setColor(QPalette::Button, QColor(55, 58, 63));
    p.setColor(QPalette::ButtonText, LookText);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(232, 150, 60));
    p.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    p.setColor(QPalette::Dark, QColor(28, 29, 32));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 122, 126));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 122, 126));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 122, 126));
    app.setPalette(p);
}

} // namespace cx

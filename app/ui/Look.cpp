#include "app/ui/Look.h"

#include <QPalette>
#include <QStyleFactory>

namespace cx {

// A dark workspace keeps the eye on the picture.
void UseDarkLook(QApplication& app)
{
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 47, 51));
    p.setColor(QPalette::WindowText, QColor(220, 222, 226));
    p.setColor(QPalette::Base, QColor(32, 34, 37));
    p.setColor(QPalette::AlternateBase, QColor(45, 47, 51));
    p.setColor(QPalette::ToolTipBase, QColor(250, 250, 240));
    p.setColor(QPalette::ToolTipText, QColor(20, 20, 20));
    p.setColor(QPalette::Text, QColor(220, 222, 226));
    p.setColor(QPalette::Button, QColor(55, 58, 63));
    p.setColor(QPalette::ButtonText, QColor(220, 222, 226));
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

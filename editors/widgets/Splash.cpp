#include "editors/widgets/Splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "editors/widgets/Logo.h"

namespace cx {

TfrmSplash::TfrmSplash() : QSplashScreen(CandelorixLogo(QSize(512, 142)))
{
    setObjectName("frmSplash");
    setWindowTitle("Starting Candelorix...");
    setFixedSize(512, 142);
    Label1 = new QLabel("Please wait, starting Candelorix...", this);
    Label1->setObjectName("Label1");
    QFont f = Label1->font();
    f.setPixelSize(16);
    f.setBold(true);
    Label1->setFont(f);
    // maroon on the logo's dark sky would vanish: a light plate behind it
    Label1->setStyleSheet("QLabel { color: #800000; background: rgba(255, 248, 236, 210); padding: 2px 6px; "
                          "border-bottom-right-radius: 4px; }");
    Label1->adjustSize();
    Label1->move(0, 0);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        move(a.center() - QPoint(width() / 2, height() / 2));
    }
}

} // namespace cx

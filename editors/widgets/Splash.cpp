/*
 * Builds the start-up splash window. The logo, rendered at 512 x 142, is the splash pixmap, the
 * window is fixed to that size, and a bold 16 px label is pinned at its top left. The window is
 * then centred on the primary screen's available area.
 */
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
    PleaseWaitLabel = new QLabel("Please wait, starting Candelorix...", this);
    PleaseWaitLabel->setObjectName("Label1");
    QFont f = PleaseWaitLabel->font();
    f.setPixelSize(16);
    f.setBold(true);
    PleaseWaitLabel->setFont(f);
    // maroon on the logo's dark sky would vanish: a light plate behind it
    PleaseWaitLabel->setStyleSheet(
        "QLabel { color: #800000; background: rgba(255, 248, 236, 210); padding: 2px 6px; "
        "border-bottom-right-radius: 4px; }");
    // adjustSize fits the label to its text and padding before it is placed at the origin.
    PleaseWaitLabel->adjustSize();
    PleaseWaitLabel->move(0, 0);
    // Without a primary screen the window keeps its default position.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        // The top left is the centre minus half the size; for example, a 1920 x 1040 area at the
        // origin gives (704, 449).
        move(a.center() - QPoint(width() / 2, height() / 2));
    }
}

} // namespace cx

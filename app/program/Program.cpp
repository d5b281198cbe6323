// The renderer program: the units start in their order, the splash shows
// while the main window is made, and the message loop runs until the window
// closes. The one optional argument is the model, OBJ or render data file;
// "--headless" runs it without the window (online/NetHeadless.h).
#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>

#include <string>
#include <vector>

#include "app/ui/Look.h"
#include "app/ui/MainWindow.h"
#include "online/NetHeadless.h"
#include "render/RenderUnits.h"
#include "scene/KeyValue.h"

namespace {

QPixmap SplashPicture()
{
    QPixmap pm(460, 220);
    QPainter p(&pm);
    QLinearGradient sky(0, 0, 0, 220);
    sky.setColorAt(0.0, QColor(24, 44, 92));
    sky.setColorAt(0.65, QColor(210, 140, 80));
    sky.setColorAt(1.0, QColor(60, 40, 36));
    p.fillRect(pm.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient sun(QPointF(360, 150), 60);
    sun.setColorAt(0, QColor(255, 240, 200, 255));
    sun.setColorAt(0.3, QColor(255, 200, 120, 160));
    sun.setColorAt(1, QColor(255, 160, 80, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(360, 150), 60, 60);
    p.setPen(Qt::white);
    QFont title = p.font();
    title.setPointSize(26);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(24, 40, 420, 50), Qt::AlignLeft, "Candelorix");
    QFont small = p.font();
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(26, 180, 420, 24), Qt::AlignLeft, "Please wait, starting Candelorix...");
    return pm;
}

}  // namespace

int main(int argc, char** argv)
{
    cx::InitRenderUnits();
    int rc = 0;
    // without the window: network rendering on machines without a display
    if (argc > 1 && std::string(argv[1]) == "--headless") {
        rc = cx::RunHeadless(std::vector<std::string>(argv + 2, argv + argc));
        cx::FinalRenderUnits();
        return rc;
    }
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Candelorix");
        // the desktop's number format: captions, typed values and the files
        // that the system's format writes
        const QLocale locale = QLocale::system();
        cx::SetSystemSeparators(locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString());
        cx::UseDarkLook(app);
        QSplashScreen splash(SplashPicture());
        splash.setWindowTitle("Starting Candelorix...");
        splash.show();
        app.processEvents();
        cx::TfrmMain window(&splash);
        if (argc > 1)
            window.SetCommandLineFile(argv[1]);
        window.show();
        rc = app.exec();
        window.ShutDown();
    }
    cx::FinalRenderUnits();
    return rc;
}

// The renderer program: the units start in their order, the splash shows
// while the main window is made, and the message loop runs until the window
// closes. The one optional argument is the model, OBJ or render data file;
// "--headless" runs it without the window (online/NetHeadless.h).
#include <QApplication>
#include <QLocale>

#include <string>
#include <vector>

#include "app/ui/Look.h"
#include "app/ui/MainWindow.h"
#include "editors/Splash.h"
#include "online/NetHeadless.h"
#include "render/RenderUnits.h"
#include "scene/KeyValue.h"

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
        cx::TfrmSplash splash;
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

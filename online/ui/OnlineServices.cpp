#include "online/ui/OnlineServices.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "online/VersionCheck.h"
#include "online/ui/CloudMat.h"

namespace cx {

void InstallOnlineServices(QWidget* mainWindow)
{
    CreateOnlineWindows(mainWindow);
    QPointer<QWidget> window(mainWindow);
    TVersionCheckPorts& ports = VersionCheckPorts();
    ports.OpenUrl = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    ports.CloseMainWindow = [window] {
        if (window)
            window->close();
    };
}

void StopOnlineServices()
{
    StopVersionChecks();
    VersionCheckPorts() = TVersionCheckPorts();
}

}  // namespace cx

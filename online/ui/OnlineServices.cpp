#include "online/ui/OnlineServices.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "online/net/VersionCheck.h"
#include "qtsupport/QtText.h"
#include "online/ui/CloudMat.h"

namespace cx {

bool OpenWebAddress(const std::string& url)
{
    const QUrl address(Q(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https"))
        return false;
    return QDesktopServices::openUrl(address);
}

void InstallOnlineServices(QWidget* mainWindow)
{
    CreateOnlineWindows(mainWindow);
    QPointer<QWidget> window(mainWindow);
    TVersionCheckPorts& ports = VersionCheckPorts();
    ports.OpenUrl = [](const std::string& url) { OpenWebAddress(url); };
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

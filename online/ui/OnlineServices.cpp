#include "online/ui/OnlineServices.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "online/net/VersionCheck.h"
#include "online/ui/CloudMat.h"
#include "qtsupport/QtText.h"

namespace cx {

bool OpenWebAddress(const std::string& url)
{
    const QUrl address(Q(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https")) return false;
    return QDesktopServices::openUrl(address);
}

namespace {
// The version check's "download it now": the page in the browser, then the
// main window closes (unless it is gone already).
class TDesktop : public IVersionCheckDesktop
{
  public:
    void OpenUrl(const std::string& url) override { OpenWebAddress(url); }
    void CloseMainWindow() override
    {
        if (window) window->close();
    }
    QPointer<QWidget> window;
};
} // namespace

void InstallOnlineServices(QWidget* mainWindow)
{
    CreateOnlineWindows(mainWindow);
    static TDesktop desktop;
    desktop.window = mainWindow;
    InstallVersionCheckDesktop(&desktop);
}

void StopOnlineServices()
{
    StopVersionChecks();
    InstallVersionCheckDesktop(nullptr);
}

} // namespace cx

/*
 * Sets each replaceable service to the program's own implementation and keeps one shared instance,
 * created on the first call to MaterialServices(), whose functions can be overwritten.
 */
#include "editors/widgets/MaterialServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "online/ui/CloudMat.h"
#include "online/ui/UploadStatus.h"

namespace cx {

TMaterialServices::TMaterialServices()
{
    ShowCloudMaterials = [] { cx::ShowCloudMaterials(); };
    UpdateCloudButtons = [] {
        // Does nothing while the browser window is not open.
        if (frmCloudMat) frmCloudMat->UpdateButtons();
    };
    UploadMaterial = [](const std::string& name, const std::vector<std::string>& lines,
                        const std::string& title, const std::string& categories) {
        return cx::UploadMaterial(name, lines, title, categories);
    };
    OpenFolder = [](const std::string& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
}

TMaterialServices& MaterialServices()
{
    // A function-local static, created on first use; C++11 makes that creation thread-safe.
    static TMaterialServices services;
    return services;
}

} // namespace cx

/*
 * Keeps one shared set of material services, built on first use; its folder opener asks the
 * desktop to open a local path.
 */
#include "editors/MaterialServices.h"

#include <QDesktopServices>
#include <QUrl>

namespace cx {

TMaterialServices::TMaterialServices()
{
    OpenFolder = [](const std::string& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
}

TMaterialServices& MaterialServices()
{
    static TMaterialServices services;
    return services;
}

}  // namespace cx

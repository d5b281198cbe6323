#include "WindowTest.h"

#include <QMimeData>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include "control/MainWindowCore.h"
#include "render/RenderSession.h"
#include "scene/ProcessState.h"
#include "store/Registry.h"

namespace cx::test {

bool DragAndDrop(QWidget* window, const QPoint& at, const QList<QUrl>& urls)
{
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    QMimeData data;
    data.setUrls(urls);
    const auto enter =
        QWindowSystemInterface::handleDrag(handle, &data, at, Qt::CopyAction, Qt::LeftButton, Qt::NoModifier);
    if (!enter.isAccepted()) {
        QWindowSystemInterface::handleDrag(handle, nullptr, at, Qt::CopyAction, Qt::NoButton, Qt::NoModifier);
        return false;
    }
    return QWindowSystemInterface::handleDrop(handle, &data, at, Qt::CopyAction, Qt::LeftButton,
                                              Qt::NoModifier)
        .isAccepted();
}

void WindowTest::SetUp()
{
    App(doc);
    // the tests share one process when the program runs whole: an earlier
    // test's files, autosave and run values must not reach this one (the
    // sample model is opened where it lies, and an autosave would write
    // beside it); nor its model, render buffers or pictures
    ResetProcessState(doc, doc.Session().Control);
    ResetMainState();
    // the one-time section-cut warning would wait for a click
    RegWriteBool("WarnSecCuts", false);
}

} // namespace cx::test

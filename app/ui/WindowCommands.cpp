/*
 * Makes the main window take files dropped on it and adds two menu commands: one opens the model's
 * host file, the other opens the help page. The constructor turns on drops, installs this object
 * as the window's event filter and places both actions in existing menus found by their titles.
 * The filter accepts a drag that carries a local file and hands the dropped local paths to
 * FilesDropped. FilesDropped passes them to FormDropFiles, with a callback that loads a map into
 * the environment frame if that frame is open.
 */
#include "app/ui/WindowCommands.h"

#include <QAction>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/MainWindow.h"
#include "control/ActionStates.h"
#include "control/DropCommands.h"
#include "control/Worker.h"
#include "editors/widgets/EnvMapBgnd.h"
#include "editors/widgets/SettingsMenu.h"
#include "formats/ModelReader.h"
#include "online/net/VersionCheck.h"
#include "online/ui/OnlineServices.h"
#include "qtsupport/QtText.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

namespace {

// Matches the top-level menu title exactly; when no menu matches, the caller skips adding its
// action.
QMenu* MenuNamed(QMainWindow* window, const QString& title)
{
    for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

QAction* ActionNamed(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// A map is dropped only onto the open environment frame.
TfrmEnvMap* OpenEnvironmentFrame()
{
    // Null when the main form or settings menu is missing, or the open settings frame is not the
    // environment one.
    auto* menu = frmMain ? frmMain->SettingsMenu() : nullptr;
    return menu ? qobject_cast<TfrmEnvMap*>(menu->OpenSettingsFrame()) : nullptr;
}

} // namespace

TWindowCommands::TWindowCommands(TDocument& doc, QMainWindow* window)
    : QObject(window), doc_(doc), window_(window)
{
    window->setAcceptDrops(true);
    // Filtering the window itself catches its drag and drop events before the window handles them.
    window->installEventFilter(this);

    acOpenOriginal = new QAction("Open in Sketchup", window);
    acOpenOriginal->setObjectName("acOpenOriginal");
    connect(acOpenOriginal, &QAction::triggered, this, [this] {
        // An empty path means there is nothing to open, so nothing happens.
        const std::string path = HostModelToOpen(doc_.Scene.FileOrigin);
        if (!path.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
    });
    if (QMenu* file = MenuNamed(window, "File")) {
        QAction* exit = ActionNamed(file, "Exit");
        // If "Exit" is not found, `exit` is null and Qt appends the action at the end instead.
        file->insertAction(exit, acOpenOriginal);
        file->insertSeparator(exit);
    }

    mnuHelp = new QAction("Help", window);
    connect(mnuHelp, &QAction::triggered, this, [] { OpenWebAddress(ProgramShortcutUrl("Help.url")); });
    if (QMenu* other = MenuNamed(window, "Other"))
        other->insertAction(other->actions().isEmpty() ? nullptr : other->actions().front(), mnuHelp);
}

void TWindowCommands::FilesDropped(const std::vector<std::string>& names)
{
    // The callback looks the frame up again when it runs, so a frame closed in the meantime is
    // skipped.
    FormDropFiles(doc_, names, OpenEnvironmentFrame() != nullptr, [](const std::string& path) {
        if (TfrmEnvMap* env = OpenEnvironmentFrame()) env->LoadEnvironmentMap(path, true);
    });
}

bool TWindowCommands::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::DragEnter) {
        // only files of this machine can be opened
        auto* e = static_cast<QDragEnterEvent*>(event);
        const QList<QUrl> urls = e->mimeData()->urls();
        // One local file is enough to accept the drag; for a web link plus a local file, the drop
        // keeps only the local path.
        if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
            e->acceptProposedAction();
            return true;
        }
    }
    if (watched == window_ && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        std::vector<std::string> names;
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) names.push_back(S(url.toLocalFile()));
        e->acceptProposedAction();
        FilesDropped(names);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace cx

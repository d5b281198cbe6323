// The main window's own small commands: files dropped on it, "Open in
// Sketchup" in the File menu and "Help" in the Other menu.
#pragma once

#include <QObject>

class QAction;
class QMainWindow;

namespace cx {

class TWindowCommands : public QObject {
    Q_OBJECT
public:
    explicit TWindowCommands(QMainWindow* window);

    QAction* acOpenOriginal = nullptr;  // "Open in Sketchup"
    QAction* mnuHelp = nullptr;         // "Help"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow* window_;
};

}  // namespace cx

// The main window's own small commands: files dropped on it, "Open in
// Sketchup" in the File menu and "Help" in the Other menu.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QMainWindow;

namespace cx {

struct TDocument;

class TWindowCommands : public QObject
{
    Q_OBJECT
  public:
    TWindowCommands(TDocument& doc, QMainWindow* window);

    QAction* acOpenOriginal = nullptr; // "Open in Sketchup"
    QAction* mnuHelp = nullptr;        // "Help"

    // Local files dropped on the window, in the order of the drop.
    void FilesDropped(const std::vector<std::string>& names);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TDocument& doc_;
    QMainWindow* window_;
};

} // namespace cx

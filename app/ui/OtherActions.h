// The main window's remaining commands: the "Model Units" menu, the zoom
// menu that no control shows, and the actions without a menu or a button
// (gravity, auto update, the colours, no ground, illuminate, quick view and
// render), with the title the window takes back when it is restored.
#pragma once

#include <QObject>

#include "maths/XKTVectors.h"

class QAction;
class QActionGroup;
class QColorDialog;
class QMenu;

namespace cx {

struct TDocument;

class TfrmMain;

class TOtherActions : public QObject
{
    Q_OBJECT
  public:
    TOtherActions(TDocument& doc, TfrmMain* window);

    QMenu* mnuUnits = nullptr;        // "Model Units" of the Options menu
    QAction* unitItems[5] = {};       // "Inches" ... "Meters", by unit
    QMenu* zoomExtentsMenu = nullptr; // "Bring to view", "Zoom Extents"
    QAction* acZoomExtents = nullptr;
    QAction* acGravity = nullptr;
    QAction* acAutoUpdt = nullptr;
    QAction* acGroundColor = nullptr;
    QAction* acSunColor = nullptr;
    QAction* acSkyColor = nullptr;
    QAction* acHorzColor = nullptr;
    QAction* acNoGround = nullptr;
    QAction* acIlluminate = nullptr;
    QAction* acQuickView = nullptr;
    QAction* acRender = nullptr;
    QColorDialog* colorDialog = nullptr;

    // "Auto update view" as the start-up read it (not stored again).
    void RestoreAutoUpdate(bool on);

    // The units menu's items: its opening ticks the current unit; a click
    // changes the unit and shows the converted grass settings.
    void MenuItem11Click();
    void mnuUnitsClick(int tag);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* AddAction(const char* name, const char* caption);
    void ColorActionExecute(TVec3& setting, bool sun);
    void acNoGroundExecute(bool on);

    TDocument& doc_;
    TfrmMain* window_;
    bool restoring_ = false;
    bool illuminatedBefore_ = false;
};

} // namespace cx

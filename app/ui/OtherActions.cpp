/*
 * Builds the main window's remaining commands and menus in one constructor: the Model Units
 * submenu of Options, a zoom popup, and actions the window reaches by object name or shortcut.
 * Each trigger forwards to a helper here or to a free function that takes the document. Settings
 * the draw threads read are written inside a PauseGuard and then marked changed. The object also
 * watches the window's state changes to reset its title. RestoreAutoUpdate lets start-up set the
 * auto-update check without storing it again.
 */
#include "app/ui/OtherActions.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include "app/ui/MainWindow.h"
#include "control/MainWindowCore.h"
#include "control/ModelCommands.h"
#include "control/Pause.h"
#include "control/StoredSettings.h"
#include "control/ViewActions.h"
#include "editors/core/ColorLogic.h"
#include "editors/core/FrameLogic.h"
#include "editors/core/SunSkyValues.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/SettingsMenu.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

TOtherActions::TOtherActions(TDocument& doc, TfrmMain* window) : QObject(window), doc_(doc), window_(window)
{
    setObjectName("OtherActions");
    // So that eventFilter receives the window's WindowStateChange events.
    window->installEventFilter(this);

    // Options: "Model Units" after a separator
    QMenu* options = nullptr;
    // The last top-level menu captioned "Options" is used; without one, the units menu is made as
    // a free menu owned by the window.
    for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text() == "Options") options = a->menu();
    if (options) {
        options->addSeparator();
        mnuUnits = options->addMenu("Model Units");
    } else {
        mnuUnits = new QMenu("Model Units", window);
    }
    mnuUnits->setObjectName("mnuUnits");
    auto* units = new QActionGroup(this);
    units->setExclusive(true);
    // Each caption's index is the tag passed to ChangeModelUnit as a TModelUnit and used to index
    // unitItems, so the order must match that enumeration.
    const char* captions[5] = {"Inches", "Feet", "Millimeters", "Centimeters", "Meters"};
    for (int tag = 0; tag < 5; ++tag) {
        QAction* a = mnuUnits->addAction(captions[tag]);
        a->setCheckable(true);
        a->setData(tag);
        units->addAction(a);
        connect(a, &QAction::triggered, this, [this, tag] { mnuUnitsClick(tag); });
        unitItems[tag] = a;
    }
    // The tick is set each time the menu opens rather than kept in sync, so a unit changed
    // elsewhere still shows correctly.
    connect(mnuUnits, &QMenu::aboutToShow, this, [this] { MenuItem11Click(); });

    // The zoom menu: no control shows it.
    acZoomExtents = AddAction("acZoomExtents", "Zoom Extents");
    connect(acZoomExtents, &QAction::triggered, this, [this] { acZoomExtExecute(doc_, false); });
    // Bound under the name acZoomExt, so the window's action-state updates enable and disable it.
    window->BindActionState(acZoomExtents, "acZoomExt");
    zoomExtentsMenu = new QMenu(window);
    zoomExtentsMenu->setObjectName("PopupMenu2");
    connect(zoomExtentsMenu->addAction("Bring to view"), &QAction::triggered, this, [this] {
        // The popup items are separate actions, so they check the bound action's enabled state
        // themselves; "Bring to view" passes false, "Zoom Extents" true.
        if (acZoomExtents->isEnabled()) acZoomExtExecute(doc_, false);
    });
    connect(zoomExtentsMenu->addAction("Zoom Extents"), &QAction::triggered, this, [this] {
        if (acZoomExtents->isEnabled()) acZoomExtExecute(doc_, true);
    });

    // Actions without a menu or a button.
    acGravity = AddAction("acGravity", "Enable gravity");
    acGravity->setCheckable(true);
    acGravity->setChecked(true);
    acGravity->setToolTip("Uncheck for aerial movements");
    acGravity->setShortcut(QKeySequence(Qt::Key_F3));
    // the window holds it so that its key works; nothing reads its state
    window->addAction(acGravity);

    acAutoUpdt = AddAction("acAutoUpdt", "Auto update view");
    acAutoUpdt->setCheckable(true);
    acAutoUpdt->setChecked(true);
    acAutoUpdt->setToolTip("Auto update the render view while rendering");
    // toggled also fires for RestoreAutoUpdate's change; restoring_ keeps that value from being
    // written back.
    connect(acAutoUpdt, &QAction::toggled, this, [this](bool on) {
        if (restoring_) return;
        WriteStored("AutoUpdateRenderView", on);
    });

    colorDialog = new QColorDialog(window);
    colorDialog->setObjectName("ColorDialog1");
    colorDialog->setModal(true);
    // Each entry ties an action member, its object name and caption to the colour setting it
    // edits, so the loop below creates all four alike.
    const struct
    {
        QAction** action;
        const char* name;
        const char* caption;
        TVec3* setting;
    } colours[] = {
        {&acGroundColor, "acGroundColor", "Ground Color...", &doc_.Settings.GroundColor},
        {&acSunColor, "acSunColor", "Sun Color...", &doc_.Settings.SunColor},
        {&acSkyColor, "acSkyColor", "Sky Color...", &doc_.Settings.SkyColor},
        {&acHorzColor, "acHorzColor", "Horizon Color...", &doc_.Settings.HorizonColor},
    };
    for (const auto& c : colours) {
        *c.action = AddAction(c.name, c.caption);
        TVec3* setting = c.setting;
        // The sun's entry is recognised by the setting's address, not by its caption.
        const bool sun = setting == &doc_.Settings.SunColor;
        connect(*c.action, &QAction::triggered, this,
                [this, setting, sun] { ColorActionExecute(*setting, sun); });
    }

    acNoGround = AddAction("acNoGround", "No Ground");
    acNoGround->setCheckable(true);
    connect(acNoGround, &QAction::triggered, this, [this](bool on) { acNoGroundExecute(on); });

    acIlluminate = AddAction("acIlluminate", "Illuminate");
    acIlluminate->setEnabled(false);
    connect(acIlluminate, &QAction::triggered, this,
            [this] { acIlluminateExecute(doc_, illuminatedBefore_); });
    acQuickView = AddAction("acQuickView", "Quick View");
    acQuickView->setEnabled(false);
    connect(acQuickView, &QAction::triggered, this, [this] { acQuickViewExecute(doc_); });

    acRender = AddAction("acRender", "&Render");
    acRender->setToolTip("Start/Resume Render");
    connect(acRender, &QAction::triggered, this, [this] {
        if (auto* about = window_->findChild<QAction*>("acAbout")) about->trigger();
    });
}

QAction* TOtherActions::AddAction(const char* name, const char* caption)
{
    // Parented to the window rather than to this object, so the window owns each action and
    // findChild on the window finds it by object name.
    auto* a = new QAction(caption, window_);
    a->setObjectName(name);
    return a;
}

void TOtherActions::RestoreAutoUpdate(bool on)
{
    restoring_ = true;
    // restoring_ is true only around this setChecked, which is when the toggled handler runs for a
    // restore.
    acAutoUpdt->setChecked(on);
    restoring_ = false;
}

void TOtherActions::MenuItem11Click()
{
    // ModelUnit is atomic, hence the load; values outside 0 to 4 tick nothing and leave the old
    // tick.
    const int unit = int(doc_.ModelUnit.load());
    if (unit >= 0 && unit < 5) unitItems[unit]->setChecked(true);
}

void TOtherActions::mnuUnitsClick(int tag)
{
    if (!ChangeModelUnit(doc_, TModelUnit(tag))) {
        // unchanged (or the worker holds the scene): the tick shows the unit in use
        MenuItem11Click();
        return;
    }
    TSettingsMenu* menu = window_->SettingsMenu();
    // After a change, an open material editor reselects the material it showed, clearing its
    // selection first; any other frame is refreshed instead.
    if (auto* editor = menu ? qobject_cast<TfrmMaterialEditor*>(menu->OpenSettingsFrame()) : nullptr) {
        TMaterial* current = editor->CurrentMaterial();
        editor->ClearSelection();
        editor->SelectMaterial(current);
    } else {
        window_->RefreshAllFrames();
    }
}

void TOtherActions::ColorActionExecute(TVec3& setting, bool sun)
{
    // TColorRef holds red in the low byte, then green, then blue: 0x00336699 opens the dialog at
    // red 0x99, green 0x66, blue 0x33.
    const TColorRef shown = SwatchOfColor(setting);
    colorDialog->setCurrentColor(
        QColor(int(shown & 0xFF), int((shown >> 8) & 0xFF), int((shown >> 16) & 0xFF)));
    // exec runs a modal loop; Cancel returns here and leaves the setting untouched.
    if (colorDialog->exec() != QDialog::Accepted) return;
    const QColor chosen = colorDialog->currentColor();
    // Packed in the same byte order used to unpack it above.
    const uint32_t colour =
        uint32_t(chosen.red()) | uint32_t(chosen.green()) << 8 | uint32_t(chosen.blue()) << 16;
    {
        // the draw threads read the colours
        PauseGuard pause(doc_, true, true);
        // The pause covers only the write; MarkSunSkyChanged runs after the block, once the draw
        // threads are released.
        ColorToVec3(setting, colour);
        // picked by hand, as on the sun and sky frame: kept until a place or time is applied
        if (sun) doc_.CustomSunColor = true;
    }
    MarkSunSkyChanged(doc_);
    // an open frame must not apply its old swatch over the new colour
    window_->RefreshAllFrames();
}

void TOtherActions::acNoGroundExecute(bool on)
{
    {
        PauseGuard pause(doc_, true, true);
        // Written while the draw threads are paused, then marked changed after the pause ends,
        // like the colours.
        doc_.Settings.NoGround = on;
    }
    MarkSettingsChanged(doc_);
}

bool TOtherActions::eventFilter(QObject* watched, QEvent* event)
{
    // back from the task bar, the title is the model's again (a render slave
    // shows its samples there while minimised)
    if (watched == window_ && event->type() == QEvent::WindowStateChange &&
        !(window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        SetApplicationTitle(QString::fromStdString(SettingsTitle(MainState.SettingsFileName)));
    return QObject::eventFilter(watched, event);
}

} // namespace cx

// The main window's option menus and the autosave menu, with the options
// they and the settings menu restore at the first show.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>

#include <algorithm>

#include "app/ui/MainWindow.h"
#include "app/ui/OtherActions.h"
#include "control/MainLifeCycle.h"
#include "control/RenderData.h"
#include "control/StoredSettings.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"

namespace cx {

namespace {

// The application's hint switch: Qt has none, so tool tips are held back here
// while hints are off.
class THintSwitch : public QObject
{
  public:
    explicit THintSwitch(QObject* parent) : QObject(parent) {}
    // Read by eventFilter for every event the application delivers; written by the "Show hints"
    // toggle and by ApplyRestoredOptions.
    bool show = true;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true consumes the ToolTip event, so no widget shows its tip; every other event
        // goes on to the base filter unchanged.
        if (!show && event->type() == QEvent::ToolTip) return true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TfrmMain::BuildOptionMenus(QMenu* file, QMenu* options)
{
    // File: "Auto save every..." with its interval items and "Use as default"
    mnuAutoSave_ = file->addMenu("Auto save every...");
    // The exclusive group makes ticking one interval untick the one before; the item whose seconds
    // is 0 starts ticked.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (const TAutoSaveItem& item : AutoSaveItems()) {
        QAction* a = mnuAutoSave_->addAction(item.caption);
        a->setCheckable(true);
        a->setChecked(item.seconds == 0);
        group->addAction(a);
        const int32_t seconds = item.seconds;
        connect(a, &QAction::triggered, this, [this, seconds] { MenuAutoSaveClick(seconds); });
        // Kept as (seconds, action) pairs so that ApplyRestoredOptions can find the item to tick
        // by its interval.
        autoSaveItems_.emplace_back(seconds, a);
    }
    mnuAutoSave_->addSeparator();
    // its click does nothing; the first show restores its check
    mnuAutoSaveAsDefault_ = mnuAutoSave_->addAction("Use as default");
    mnuAutoSaveAsDefault_->setCheckable(true);
    // Disabled until an interval is chosen or restored; MenuAutoSaveClick and ApplyRestoredOptions
    // enable it.
    mnuAutoSaveAsDefault_->setEnabled(false);
    // Qt has already flipped the check of a checkable action when triggered fires, so flipping it
    // back leaves the check as it was.
    connect(mnuAutoSaveAsDefault_, &QAction::triggered, this,
            [this] { mnuAutoSaveAsDefault_->setChecked(!mnuAutoSaveAsDefault_->isChecked()); });

    // Options
    auto* hints = new THintSwitch(this);
    hintFilter_ = hints;
    // Installed on the application object, not on this window, so it also sees tool-tip events of
    // every other widget and dialog.
    qApp->installEventFilter(hints);
    acShowHints_ = options->addAction("Show hints");
    acShowHints_->setCheckable(true);
    acShowHints_->setChecked(true);
    connect(acShowHints_, &QAction::toggled, this, [this](bool on) {
        static_cast<THintSwitch*>(hintFilter_)->show = on;
        // While FirstShow is set, the toggle comes from the restore and not from the user, so
        // nothing is stored.
        if (!FirstShow) WriteStored("ShowHint", on);
    });
    acAutoRender_ = options->addAction("Autostart Render");
    acAutoRender_->setCheckable(true);
    connect(acAutoRender_, &QAction::toggled, this, [](bool on) {
        MainState.AutoStartRender = on;
        WriteStored("AutoStartRender", on);
    });
}

void TfrmMain::MenuAutoSaveClick(int32_t seconds)
{
    ::cx::MenuAutoSaveClick(doc_, seconds);
    // After the shared handler, "Use as default" and the submenu's own check follow whether auto
    // save ended up enabled in MainState.
    mnuAutoSaveAsDefault_->setEnabled(MainState.AutoSaveEnabled);
    mnuAutoSave_->menuAction()->setCheckable(true);
    mnuAutoSave_->menuAction()->setChecked(MainState.AutoSaveEnabled);
}

QCheckBox* TfrmMain::MoveActiveToTopBox() const
{
    // settingsMenu_ is null until CreateSettingsMenu has run, so callers must accept a null box.
    return settingsMenu_ ? settingsMenu_->chkMoveActiveToTop : nullptr;
}

int TfrmMain::SettingsMenuWidth() const
{
    // The settings menu's parent is its dock, so this is the width of the docked column, or 0
    // before the menu exists.
    const QWidget* dock = settingsMenu_ ? settingsMenu_->parentWidget() : nullptr;
    return dock ? dock->width() : 0;
}

void TfrmMain::SetSettingsMenuWidth(int width)
{
    auto* dock = settingsMenu_ ? qobject_cast<QDockWidget*>(settingsMenu_->parentWidget()) : nullptr;
    // Widths below the dock's minimum (260, set in CreateSettingsMenu) or above 1200 are ignored:
    // a stored 120 or 5000 leaves the column as it is.
    if (!dock || width < dock->minimumWidth() || width > 1200) return;
    resizeDocks({dock}, {width}, Qt::Horizontal);
}

void TfrmMain::ApplyRestoredOptions()
{
    // Needs settingsMenu_, acShowHints_, otherActions_ and the autosave items to exist, so
    // CreateSettingsMenu and BuildOptionMenus must run first.
    const TRestoredOptions o =
        ReadShowOptions(doc_, settingsMenu_->chkMoveActiveToTop->isChecked(), acShowHints_->isChecked());
    settingsMenu_->chkMoveActiveToTop->setChecked(o.moveActiveToTop);
    acShowHints_->setChecked(o.showHint);
    // Set directly as well, because setChecked fires no toggled signal when the restored value
    // equals the current check, and the filter would keep its old state.
    static_cast<THintSwitch*>(hintFilter_)->show = o.showHint;
    otherActions_->RestoreAutoUpdate(o.autoUpdateView);
    mnuAutoSaveAsDefault_->setChecked(o.autoSaveAsDefault);
    // Only an item whose interval equals the restored one is ticked, and the exclusive group
    // unticks the rest; if none matches, the earlier tick stays.
    if (o.autoSaveTicked) {
        for (auto& [seconds, action] : autoSaveItems_)
            if (seconds == *o.autoSaveTicked) action->setChecked(true);
        mnuAutoSaveAsDefault_->setEnabled(true);
    }
    if (o.autoSaveAsDefault && MainState.AutoSaveInterval > 0) {
        mnuAutoSave_->menuAction()->setCheckable(true);
        mnuAutoSave_->menuAction()->setChecked(MainState.AutoSaveEnabled);
    }
}

} // namespace cx

/*
 * Sets up the main window's start values and decides its close, without any widgets.
 * FormCreateValues resets the pause state, the settings, the camera history and the grass seed,
 * then decodes the noise picture. TakeStartValues does the same for programs without a window,
 * after making the registry read-only, and then reads the stored settings. ReadShowOptions gathers
 * the stored flags into TRestoredOptions and MainState. FormCloseQuery decides whether the window
 * may close, and SaveChangedSettingsPrompt saves through whichever ISettingsSaver is installed;
 * with none installed it falls back to a saver that does nothing.
 */
#include "control/MainLifeCycle.h"

#include <stdexcept>
#include <vector>

#include "control/ActionStates.h"
#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/StoredSettings.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "formats/mxStorage.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/PortSlot.h"
#include "scene/SettingsTable.h"
#include "scene/Triangle.h"
#include "store/Registry.h"

namespace cx {

// Left empty by Clear when the stored item cannot be decoded, so readers must accept an empty
// image.
TXKTSingleImage DiffNoiseImage;

namespace {
// Saves nothing, so SettingsChanged stays set after a Yes and SaveChangedSettingsPrompt returns
// false.
class THeadlessSettingsSaver : public ISettingsSaver
{
  public:
    void SaveModelSettings() override {}
};
} // namespace

void InstallSettingsSaver(ISettingsSaver* saver)
{
    PortSlot<ISettingsSaver, THeadlessSettingsSaver>().Install(saver);
}

ISettingsSaver& SettingsSaver()
{
    return PortSlot<ISettingsSaver, THeadlessSettingsSaver>().Get();
}

void FormCreateValues(TDocument& doc)
{
    // The pause tick and the user's pause are reset here, before the settings and the noise
    // picture are touched.
    RunState.PauseTick = 0;
    ApplyProgramStartValues(doc.Settings);
    doc.CameraHistory.Clear();
    doc.GrassRandomSeed = DefaultGrassRandomSeed;
    UserPaused = false;
    try {
        DiffNoiseImage.LoadFromStream(StoredItemBytes("frmMain.mx", "mxDiff"));
    } catch (const std::exception&) {
        // a program without its noise picture still renders: generated
        // texture coordinates then go without it
        DiffNoiseImage.Clear();
    }
}

void TakeStartValues(TDocument& doc)
{
    // a program without a window only reads the store
    SetRegistryReadsOnly(true);
    // Read-only is set before anything is read, so reads that store a missing value's default
    // write nothing.
    FormCreateValues(doc);
    ReadStoredSettings(doc);
    TellSettingsStoreProblems();
}

void TellSettingsStoreProblems()
{
    // Runs before the problems are taken, so that what it finds goes into the same single message.
    CheckStoredValues();
    const std::string text = SettingsStoreProblemsText(TakeSettingsStoreProblems());
    if (!text.empty()) MainWindow().ShowMessageDialog(text, mtWarning, mbOK);
}

std::span<const TAutoSaveItem> AutoSaveItems()
{
    // Ascending seconds, with the 0 "off" item first; RestoreAutoSave matches only the non-zero
    // ones.
    static const TAutoSaveItem items[] = {
        {0, "Do not auto save"}, {300, "5 minutes"},   {600, "10 minutes"},  {900, "15 minutes"},
        {1200, "20 minutes"},    {1500, "25 minutes"}, {1800, "30 minutes"}, {2400, "40 minutes"},
        {3000, "50 minutes"},    {3600, "1 hour"},     {7200, "2 hours"},    {10800, "3 hours"},
    };
    return items;
}

std::optional<int32_t> RestoreAutoSave(bool useAsDefault, int32_t interval)
{
    // Example: if useAsDefault is false, or the interval is 0, MainState.AutoSaveEnabled is left
    // as it was.
    if (!useAsDefault || interval <= 0) return std::nullopt; // the menu stays as designed
    for (const TAutoSaveItem& item : AutoSaveItems())
        if (item.seconds != 0 && item.seconds == interval) {
            MainState.AutoSaveEnabled = true;
            return item.seconds;
        }
    MainState.AutoSaveEnabled = false;
    return std::nullopt;
}

TRestoredOptions ReadShowOptions(TDocument& doc, bool moveActiveToTopNow, bool showHintNow)
{
    TRestoredOptions o;
    ReadStoredSettings(doc);
    o.moveActiveToTop = ReadStoredTruth("MoveActiveToTop", moveActiveToTopNow);
    o.showHint = ReadStoredTruth("ShowHint", showHintNow);
    o.useOpenGL = ReadStoredTruth("UseOpenGL");
    MainState.UseOpenGL = o.useOpenGL;
    MainState.AutoSaveInterval = ReadStoredWhole("AutoSaveInterval");
    // The countdown starts at the full interval just read.
    MainState.AutoSaveCountdown = MainState.AutoSaveInterval.load();
    o.autoSaveAsDefault = ReadStoredTruth("AutoSaveDefault");
    // Uses the interval stored a moment ago, so both reads agree.
    o.autoSaveTicked = RestoreAutoSave(o.autoSaveAsDefault, MainState.AutoSaveInterval);
    o.autoUpdateView = ReadStoredTruth("AutoUpdateRenderView");
    // what the store could not give is said once, with all of it
    TellSettingsStoreProblems();
    return o;
}

bool SaveChangedSettingsPrompt(TDocument& doc)
{
    // True lets the close go on when nothing changed or no settings file is in use, and asks
    // nothing.
    if (!doc.State.SettingsChanged || MainState.SettingsFileName.empty()) return true;
    // The pause is held over both the question and the save, and ends when the function returns.
    PauseGuard pause(doc, false, true);
    const TModalResult answer = MainWindow().ShowMessageDialog("Your model settings have changed. Save now?",
                                                               mtConfirmation, mbYes | mbNo | mbCancel);
    if (answer == mrCancel) return false;
    if (answer == mrYes) {
        SettingsSaver().SaveModelSettings();
        // a failed save keeps the change marked, and the window open
        return !doc.State.SettingsChanged;
    }
    return true;
}

bool FormCloseQuery(TDocument& doc, const TWindowPlacement& placement, bool exitEnabled, bool exitAnswered,
                    const std::function<void()>& closeAgain)
{
    IMainWindow& window = MainWindow();
    if (MainState.VideoExportRunning.load()) {
        // asked before anything stops (No keeps the export going); nothing
        // else is asked or saved while its frames show
        RunCommand(doc, TCommand::Exit, closeAgain);
        return false;
    }
    // A render the user paused counts only while a pause is actually held (depth above 0).
    const bool rendering = window.IdleTimerEnabled() || RunState.DrawThreadsRunning.load() > 0 ||
                           (UserPaused.load() && RunState.PauseDepth.load() > 0);
    if (exitAnswered) {
        // the export's question was the exit's
    } else if (rendering) {
        // Paused only for the question and resumed whatever the answer, so a No leaves the render
        // going.
        PauseRender(doc, false, true);
        const bool yes =
            window.ShowMessageDialog("Render is going, exit anyway?", mtConfirmation, mbYes | mbNo) == mrYes;
        ResumeRender(doc);
        if (!yes) return false;
    } else if (window.GetShiftState() == 1) {
        // a store that cannot be written keeps the old placement
        WriteStored("MainWinLeft", placement.left);
        WriteStored("MainWinTop", placement.top);
        WriteStored("MainWinWidth", placement.width);
        WriteStored("MainWinHeight", placement.height);
        WriteStored("MainMenuWidth", placement.menuWidth);
    }
    // Because of the && short-circuit, a disabled Exit returns false without asking about changed
    // settings.
    return exitEnabled && SaveChangedSettingsPrompt(doc);
}

void FormCloseValues(bool moveActiveToTop)
{
    WriteStored("MoveActiveToTop", moveActiveToTop);
    try {
        // Only ERegistryError is caught; any other exception leaves FormCloseValues.
        RegDeleteKeyTree("MaterialChanged");
    } catch (const ERegistryError&) {
        // closing goes on without the store
    }
}

} // namespace cx

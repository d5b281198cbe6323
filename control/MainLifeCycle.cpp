#include "control/MainLifeCycle.h"

#include <stdexcept>
#include <vector>

#include "control/ActionStates.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/ProgramScene.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/mxStorage.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/PortSlot.h"
#include "scene/SettingsTable.h"
#include "scene/Triangle.h"
#include "store/Registry.h"

namespace cx {

TXKTSingleImage DiffNoiseImage;

namespace {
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

void FormCreateValues()
{
    PauseTick = 0;
    ApplyProgramStartValues();
    CameraHistory().Clear();
    GrassRandomSeed = DefaultGrassRandomSeed;
    UserPaused = false;
    try {
        DiffNoiseImage.LoadFromStream(StoredItemBytes("frmMain.mx", "mxDiff"));
    } catch (const std::exception&) {
        // a program without its noise picture still renders: generated
        // texture coordinates then go without it
        DiffNoiseImage.Clear();
    }
}

std::span<const TAutoSaveItem> AutoSaveItems()
{
    static const TAutoSaveItem items[] = {
        {0, "Do not auto save"}, {300, "5 minutes"},   {600, "10 minutes"},  {900, "15 minutes"},
        {1200, "20 minutes"},    {1500, "25 minutes"}, {1800, "30 minutes"}, {2400, "40 minutes"},
        {3000, "50 minutes"},    {3600, "1 hour"},     {7200, "2 hours"},    {10800, "3 hours"},
    };
    return items;
}

std::optional<int32_t> RestoreAutoSave(bool useAsDefault, int32_t interval)
{
    if (!useAsDefault || interval <= 0) return std::nullopt; // the menu stays as designed
    for (const TAutoSaveItem& item : AutoSaveItems())
        if (item.seconds != 0 && item.seconds == interval) {
            AutoSaveEnabled = true;
            return item.seconds;
        }
    AutoSaveEnabled = false;
    return std::nullopt;
}

namespace {

// The store's values of model settings, each under its own name there, and
// the setting whose row gives its type, range and default.
struct TStoredSetting
{
    const char* storeName;
    std::string_view settingKey;
};
constexpr TStoredSetting kStoredSettings[] = {
    {"MaxPathDepth", "MaxPathDepth"},
    {"AVI_FPS", "FramesPerSec"},
    {"MinSamples", "SamplesPerFrame"},
    {"UseSceneLinearPaths", "SceneLinearPaths"},
};

} // namespace

std::span<const std::string_view> StoredSettingNames()
{
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const TStoredSetting& s : kStoredSettings)
            n.push_back(s.storeName);
        return n;
    }();
    return names;
}

const TSettingRow& StoredSettingRow(std::string_view storeName)
{
    for (const TStoredSetting& s : kStoredSettings)
        if (storeName == s.storeName) return SettingRow(s.settingKey);
    throw std::logic_error("no stored setting \"" + std::string(storeName) + "\"");
}

void ReadStoredSetting(std::string_view storeName)
{
    const TSettingRow& row = StoredSettingRow(storeName);
    TSettingsDocument doc = ProgramSettingsDocument(ProgramScene());
    const double start = SettingNumber(*SettingStartValue(row));
    const std::string name(storeName);
    if (row.type == TSettingType::Truth)
        row.set(doc, RegReadBool(name, start != 0));
    else
        row.set(doc, RegReadInteger(name, int32_t(start), int32_t(row.min), int32_t(row.max)));
}

TRestoredOptions ReadShowOptions(bool moveActiveToTopNow, bool showHintNow)
{
    TRestoredOptions o;
    ReadStoredSetting("MaxPathDepth");
    o.moveActiveToTop = RegReadBool("MoveActiveToTop", moveActiveToTopNow);
    o.showHint = RegReadBool("ShowHint", showHintNow);
    o.useOpenGL = RegReadBool("UseOpenGL", true);
    UseOpenGL = o.useOpenGL;
    ReadStoredSetting("AVI_FPS");
    ReadStoredSetting("MinSamples");
    ReadStoredSetting("UseSceneLinearPaths");
    AutoSaveInterval = RegReadInteger("AutoSaveInterval", 0);
    AutoSaveCountdown = AutoSaveInterval.load();
    o.autoSaveAsDefault = RegReadBool("AutoSaveDefault", false);
    o.autoSaveTicked = RestoreAutoSave(o.autoSaveAsDefault, AutoSaveInterval);
    o.autoUpdateView = RegReadBool("AutoUpdateRenderView", true);
    // what the store could not give is said once, with all of it
    if (const std::vector<std::string> problems = TakeSettingsStoreProblems(); !problems.empty()) {
        std::string store;
        try {
            store = " \"" + RegistryFilePath() + "\"";
        } catch (const std::exception&) {
        }
        std::string text = "These lines of the settings store" + store +
                           " could not be read; their settings keep their defaults:";
        for (const std::string& line : problems)
            text += "\r\n" + line;
        MainWindow().ShowMessageDialog(text, mtWarning, mbOK);
    }
    return o;
}

bool SaveChangedSettingsPrompt()
{
    if (!SettingsChanged || SettingsFileName.empty()) return true;
    PauseGuard pause(false, true);
    const TModalResult answer = MainWindow().ShowMessageDialog("Your model settings have changed. Save now?",
                                                               mtConfirmation, mbYes | mbNo | mbCancel);
    if (answer == mrCancel) return false;
    if (answer == mrYes) {
        SettingsSaver().SaveModelSettings();
        // a failed save keeps the change marked, and the window open
        return !SettingsChanged;
    }
    return true;
}

bool FormCloseQuery(const TWindowPlacement& placement, bool exitEnabled)
{
    IMainWindow& window = MainWindow();
    const bool exporting = VideoExportRunning.load();
    const bool rendering = window.IdleTimerEnabled() || DrawThreadsRunning.load() > 0 ||
                           (UserPaused.load() && PauseDepth.load() > 0);
    if (exporting) {
        // asked before anything stops: No keeps the export going
        if (window.ShowMessageDialog("Video export is going, exit anyway?", mtConfirmation, mbYes | mbNo) !=
            mrYes)
            return false;
    } else if (rendering) {
        PauseRender(false, true);
        const bool yes =
            window.ShowMessageDialog("Render is going, exit anyway?", mtConfirmation, mbYes | mbNo) == mrYes;
        ResumeRender();
        if (!yes) return false;
    } else if (window.GetShiftState() == 1) {
        try {
            RegWriteInteger("MainWinLeft", placement.left);
            RegWriteInteger("MainWinTop", placement.top);
            RegWriteInteger("MainWinWidth", placement.width);
            RegWriteInteger("MainWinHeight", placement.height);
            RegWriteInteger("MainMenuWidth", placement.menuWidth);
        } catch (const ERegistryError&) {
            // a store that cannot be written keeps the old placement
        }
    }
    return exitEnabled && SaveChangedSettingsPrompt();
}

void FormCloseValues(bool moveActiveToTop)
{
    try {
        RegWriteBool("MoveActiveToTop", moveActiveToTop);
        RegDeleteKeyTree("MaterialChanged");
    } catch (const ERegistryError&) {
        // closing goes on without the store
    }
}

} // namespace cx

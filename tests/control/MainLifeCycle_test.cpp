#include "control/MainLifeCycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/ViewControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/Registry.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

class MainLifeCycle : public test_support::TDocumentTest
{
  protected:
    void SetUp() override { InstallHeadlessApp(doc); }
    cx::test_support::TTestFolder dir_{"cx-lifecycle-test"};
};

TEST_F(MainLifeCycle, AutosaveIsRestoredOnlyAsDefaultAndForAnItsInterval)
{
    struct Case
    {
        bool useAsDefault;
        int32_t interval;
        std::optional<int32_t> ticked;
        bool enabled;
    };
    const Case cases[] = {
        {true, 600, 600, true},         {true, 10800, 10800, true},        {true, 450, std::nullopt, false},
        {true, 0, std::nullopt, false}, {false, 600, std::nullopt, false},
    };
    for (const Case& c : cases) {
        MainState.AutoSaveEnabled = false;
        EXPECT_EQ(RestoreAutoSave(c.useAsDefault, c.interval), c.ticked) << c.interval;
        EXPECT_EQ(MainState.AutoSaveEnabled.load(), c.enabled) << c.interval;
    }
}

TEST_F(MainLifeCycle, ShowOptionsAreReadInTheirDefaultsAndStored)
{
    TRestoredOptions o = ReadShowOptions(doc, true, true);
    EXPECT_TRUE(o.moveActiveToTop);
    EXPECT_TRUE(o.showHint);
    EXPECT_FALSE(o.autoSaveAsDefault);
    EXPECT_FALSE(o.autoSaveTicked);
    // each read stored its default
    EXPECT_EQ(RegValueType("MoveActiveToTop"), RegValueType("ShowHint"));
    EXPECT_NE(RegValueType("AutoSaveDefault"), 0);
    RegWriteBool("MoveActiveToTop", false);
    RegWriteBool("ShowHint", false);
    RegWriteInteger("AutoSaveInterval", 1800);
    RegWriteBool("AutoSaveDefault", true);
    o = ReadShowOptions(doc, true, true);
    EXPECT_FALSE(o.moveActiveToTop);
    EXPECT_FALSE(o.showHint);
    EXPECT_TRUE(o.autoSaveAsDefault);
    EXPECT_EQ(o.autoSaveTicked, 1800);
    EXPECT_TRUE(MainState.AutoSaveEnabled.load());
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 1800);
    FormCloseValues(true);
    EXPECT_TRUE(RegReadBool("MoveActiveToTop", false));
}

// A settings store with lines that cannot be read and values that cannot be
// taken: the options read what they can, the others keep their defaults, and
// the user is told all of it once at start.
TEST_F(MainLifeCycle, StoreValuesThatCannotBeReadAreToldOnceAtStart)
{
    test_support::WriteAll(RegistryFilePath(),
                           "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
                           "\"MaxPathDepth\"=\"9.0\"\n\"ShowHint\"=dword:zz\n"
                           "\"AVI_FPS\"=dword:0000001e\n");
    TakeSettingsStoreProblems(); // (the process's earlier ones)
    auto& window = dynamic_cast<THeadlessMainWindow&>(MainWindow());
    window.Clear();
    TRestoredOptions o = ReadShowOptions(doc, false, false);
    EXPECT_EQ(doc.Settings.MaxPathDepth, 12);
    EXPECT_EQ(doc.Settings.FramesPerSec, 30);
    EXPECT_FALSE(o.showHint);
    EXPECT_EQ(window.Snapshot().dialogs,
              std::vector<std::string>{"These lines of the settings store \"" + RegistryFilePath() +
                                       "\" could not be taken; their settings keep their defaults, and the "
                                       "lines stay as they are until the settings are changed:\r\n"
                                       "\"ShowHint\"=dword:zz (a value of no form the store reads)\r\n"
                                       "\"MaxPathDepth\"=\"9.0\" (not a whole number)"});
    window.Clear();
    ReadShowOptions(doc, false, false);
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
}

TEST_F(MainLifeCycle, TheNoisePictureIsMadeAtStart)
{
    DiffNoiseImage.Clear();
    PushCameraHistory(doc); // a camera of an earlier window
    FormCreateValues(doc);
    EXPECT_EQ(DiffNoiseImage.Width(), 512);
    EXPECT_EQ(DiffNoiseImage.Height(), 512);
    EXPECT_EQ(doc.CameraHistory.Index(), -1);
    EXPECT_EQ(doc.CameraHistory.Top(), -1);
}

// Changed model settings: Cancel keeps the window, No lets it close, Yes saves
// and lets it close only when the save took.
TEST_F(MainLifeCycle, ChangedSettingsQuestion)
{
    auto& window = dynamic_cast<THeadlessMainWindow&>(MainWindow());
    MainState.SettingsFileName = dir_ / "m.cfg";
    doc.State.SettingsChanged = true;
    window.SetDialogResult(mrCancel);
    EXPECT_FALSE(SaveChangedSettingsPrompt(doc));
    window.SetDialogResult(mrNo);
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    window.SetDialogResult(mrYes);
    struct TCountingSaver : ISettingsSaver
    {
        explicit TCountingSaver(TDocument& d) : doc(d) {}
        TDocument& doc;
        int saves = 0;
        bool succeeds = false;
        void SaveModelSettings() override
        {
            ++saves;
            if (succeeds) doc.State.SettingsChanged = false;
        }
    } saver(doc);
    InstallSettingsSaver(&saver); // a save that fails keeps the mark
    EXPECT_FALSE(SaveChangedSettingsPrompt(doc));
    saver.succeeds = true;
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    EXPECT_EQ(saver.saves, 2);
    EXPECT_EQ(window.Snapshot().dialogs.back(), "Your model settings have changed. Save now?");
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // nothing changed, or no settings file: no question
    window.Clear();
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    doc.State.SettingsChanged = true;
    MainState.SettingsFileName.clear();
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
    InstallSettingsSaver(nullptr);
    doc.State.SettingsChanged = false;
}

// The exit's questions hold the render with a pause: while they are open the
// status says the render waits for the answer (it said "Rendering..." with
// the passes standing still), and once answered that it goes on.
TEST_F(MainLifeCycle, TheExitQuestionsSayTheRenderWaitsForTheirAnswer)
{
    // the window's side: what the status said as each question was asked
    struct TWatchingWindow : THeadlessMainWindow
    {
        std::vector<std::string> statusAtQuestion;
        TModalResult answer = mrNo;
        TModalResult DoShowMessageDialog(const std::string& text, TMsgDlgType, TMsgDlgButtons) override
        {
            statusAtQuestion.push_back(text + " | " + HeadlessMainForm().LastStatus());
            return answer;
        }
    } window;
    InstallMainWindow(&window);
    window.ShowDocument(&doc);
    RunState.ContinueRendering = true;
    window.SetIdleTimerEnabled(true);
    MainState.SettingsFileName = dir_ / "m.cfg";
    doc.State.SettingsChanged = true;
    EXPECT_FALSE(FormCloseQuery(doc, TWindowPlacement{}, true, false, [] {}));
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Rendering...");
    window.answer = mrYes; // exit anyway; then the settings are saved (Yes)
    InstallSettingsSaver(nullptr);
    FormCloseQuery(doc, TWindowPlacement{}, true, false, [] {});
    EXPECT_EQ(window.statusAtQuestion,
              (std::vector<std::string>{
                  "Render is going, exit anyway? | Render waits for your answer",
                  "Render is going, exit anyway? | Render waits for your answer",
                  "Your model settings have changed. Save now? | Render waits for your answer"}));
    // a question over no held render leaves the status as it is
    window.statusAtQuestion.clear();
    RunState.ContinueRendering = false;
    window.SetIdleTimerEnabled(false);
    HeadlessMainForm().SetStatusLabel("Ready");
    window.ShowMessageDialog("A note", mtInformation, mbOK);
    EXPECT_EQ(window.statusAtQuestion, std::vector<std::string>{"A note | Ready"});
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
    doc.State.SettingsChanged = false;
    MainState.SettingsFileName.clear();
    RemoveMainWindow(&window);
}

} // namespace
} // namespace cx

// The windows' ports: what their headless implementations record, and what
// control shows through them of the scene and its readers, which tell
// nothing themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"
#include "render/RenderSession.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "text/Decimal.h"

using namespace cx;

namespace {
struct WindowPortsTest : test_support::TDocumentTest
{
    // the headless window marks what changes in the document it shows
    WindowPortsTest() { HeadlessMainWindow().ShowDocument(&doc); }
    // Detaches the window before the base's document is destroyed, so the window never keeps a
    // pointer to a dead document.
    ~WindowPortsTest() override { HeadlessMainWindow().ShowDocument(nullptr); }
    test_support::TProcessStateScope processState_{doc};
};
} // namespace

TEST_F(WindowPortsTest, LightCountGoesToPanelFour)
{
    // Fixes the separators so the panel text does not depend on the machine's locale.
    SetSystemSeparators(".", ",");
    TLights lights;
    lights.LightCount = 5;
    lights.PortalCount = 1;
    lights.LightsOnCount = 2;
    // The light count leaves out portals: 5 lights with 1 portal shows 2 of 4 lights on.
    ShowLightCount(lights);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().statusPanels[4], "1 portal(s)  +  2/4 light(s)");
}

TEST_F(WindowPortsTest, CheckMemoryShowsTheGaugeWhenItsValueChanges)
{
    int32_t load = 90;
    // The provider stands in for the system's memory load, so the gauge follows the value set in
    // the test.
    SetMemoryLoadProvider([&] { return load; });
    SetMemoryCheckInterval(0);

    EXPECT_FALSE(CheckMemory(doc.Session().Control));
    auto gauge = HeadlessEditorHooks().Snapshot();
    // The shift drops by 2 for each point of load: 90 gives -80 and 91 gives -82, while the
    // caption shows the free share, 100 - 90 = 10%.
    EXPECT_EQ(gauge.gaugeShift, -80);
    EXPECT_EQ(gauge.gaugeCaption, "Free mem = 10%");
    EXPECT_FALSE(CheckMemory(doc.Session().Control));
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeUpdates, 1); // unchanged value: gauge untouched

    load = 91;
    EXPECT_TRUE(CheckMemory(doc.Session().Control));
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeShift, -82);
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeUpdates, 2);
}

TEST_F(WindowPortsTest, MessageDialogAndShiftStateGoThroughTheMainWindow)
{
    HeadlessMainWindow().SetShiftState(3);
    EXPECT_EQ(GetShiftState(), 3);
    EXPECT_EQ(ShowMessageDialog("Out of memory", mtError, mbOK), mrOk);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs, std::vector<std::string>{"Out of memory"});
}

TEST_F(WindowPortsTest, SlaveShowsNothingAndAnswersNo)
{
    auto& reports = HeadlessWorkerReports();
    // The stored answer is yes, so a later no can only come from the slave state.
    reports.SetAnswer(true);
    EXPECT_TRUE(WorkerReports().AskYesNo("Generate 10,000,000 blades?"));
    WorkerReports().ShowMessage("shown");

    // As a slave, questions are answered no and messages dropped without being recorded, but
    // status and progress are still recorded.
    NetworkState = nsSlave;
    EXPECT_FALSE(WorkerReports().AskYesNo("not asked"));
    WorkerReports().ShowMessage("not shown");
    WorkerReports().SetStatus("Loading"); // status still goes through
    WorkerReports().SetProgress(5, 10);

    auto r = reports.Snapshot();
    EXPECT_EQ(r.messages, std::vector<std::string>{"shown"});
    EXPECT_EQ(r.questions, std::vector<std::string>{"Generate 10,000,000 blades?"});
    EXPECT_EQ(r.statuses, std::vector<std::string>{"Loading"});
    ASSERT_EQ(r.progress.size(), 1u);
    EXPECT_EQ(r.progress[0], std::make_pair(5, 10));
}

TEST_F(WindowPortsTest, ApplyViewSizeClearsRenderActive)
{
    RunState.RenderActive = true;
    // Besides recording the size, applying it ends the active render.
    WorkerReports().ApplyViewSize(-1);
    EXPECT_FALSE(RunState.RenderActive);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().viewSizes, std::vector<int32_t>{-1});
}

TEST_F(WindowPortsTest, InstalledPortReceivesCalls)
{
    // A subclass with nothing added is enough to show that calls reach the installed port and not
    // the default.
    struct Recorder : THeadlessWorkerReports
    {
    };
    Recorder mine;
    InstallWorkerReports(&mine);
    WorkerReports().SetStatus("Processing");
    EXPECT_EQ(mine.Snapshot().statuses.size(), 1u);
    EXPECT_TRUE(HeadlessWorkerReports().Snapshot().statuses.empty());
    // Installing null goes back to the headless default port.
    InstallWorkerReports(nullptr);
    EXPECT_EQ(&WorkerReports(), &HeadlessWorkerReports());
}

TEST_F(WindowPortsTest, HeadlessMainWindowBookkeeping)
{
    auto& main = MainWindow();
    main.ReleaseGLModelData();
    EXPECT_EQ(doc.State.GLUpdateMask.load(), 28);

    main.SetRenderSize(640, 480);
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    doc.State.RestartPending = 0;
    main.SetRenderSize(640, 480); // unchanged: nothing
    EXPECT_EQ(doc.State.RestartPending.load(), 0);

    // Panels are filled from the given start index; with five panels, starting at 3 puts "a" at 3
    // and "b" at 4, and "c" has no panel left.
    main.SetStatusPanels({"a", "b", "c"}, 3); // five panels; "c" falls off
    main.SetStatusPanels({"first"}, 0);
    auto r = HeadlessMainWindow().Snapshot();
    EXPECT_EQ(r.statusPanels[0], " first");
    EXPECT_EQ(r.statusPanels[3], "a");
    EXPECT_EQ(r.statusPanels[4], "b");

    // Until a result is set, the headless dialog answers OK for an OK box and Yes for a Yes/No
    // box.
    EXPECT_EQ(main.ShowMessageDialog("Kernel error", mtError, mbOK), mrOk);
    EXPECT_EQ(main.ShowMessageDialog("Sure?", mtConfirmation, mbYes | mbNo), mrYes);
    HeadlessMainWindow().SetDialogResult(mrNo);
    EXPECT_EQ(main.ShowMessageDialog("Sure?", mtConfirmation, mbYes | mbNo), mrNo);
}

// A reader's notes: its messages one by one, then the files it could not read
// in one message; a slave shows none of them.
TEST_F(WindowPortsTest, ANotesMessagesComeFirstThenItsProblemsInOne)
{
    // The two problems share the heading "File not found...", which is shown once, followed by
    // each file on its own line.
    TReadNotes notes;
    notes.Problem("File not found...\r\na.png");
    notes.Message("first");
    notes.Problem("File not found...\r\nb.png");
    notes.Message("second");
    WorkerReports().ShowNotes(notes);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages,
              (std::vector<std::string>{"first", "second", "File not found...\r\na.png\r\nb.png"}));
    HeadlessWorkerReports().Clear();
    // In the slave state, neither the messages nor the problems are shown.
    NetworkState = nsSlave;
    WorkerReports().ShowNotes(notes);
    EXPECT_TRUE(HeadlessWorkerReports().Snapshot().messages.empty());
}

#include "runstate/RunState.h"
#include "scene/Ports.h"
#include "tests/common/ProcessStateScope.h"

#include <gtest/gtest.h>

using namespace cx;

namespace {
struct PortsTest : ::testing::Test
{
    test_support::TProcessStateScope processState_;
};
} // namespace

TEST_F(PortsTest, SlaveShowsNothingAndAnswersNo)
{
    auto& reports = HeadlessWorkerReports();
    reports.SetAnswer(true);
    EXPECT_TRUE(WorkerReports().AskYesNo("Generate 10,000,000 blades?"));
    WorkerReports().ShowMessage("shown");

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

TEST_F(PortsTest, ApplyViewSizeClearsRenderActive)
{
    RenderActive = true;
    WorkerReports().ApplyViewSize(-1);
    EXPECT_FALSE(RenderActive);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().viewSizes, std::vector<int32_t>{-1});
}

TEST_F(PortsTest, InstalledPortReceivesCalls)
{
    struct Recorder : THeadlessWorkerReports
    {
    };
    Recorder mine;
    InstallWorkerReports(&mine);
    WorkerReports().SetStatus("Processing");
    EXPECT_EQ(mine.Snapshot().statuses.size(), 1u);
    EXPECT_TRUE(HeadlessWorkerReports().Snapshot().statuses.empty());
    InstallWorkerReports(nullptr);
    EXPECT_EQ(&WorkerReports(), &HeadlessWorkerReports());
}

TEST_F(PortsTest, HeadlessMainWindowBookkeeping)
{
    auto& main = MainWindow();
    main.ReleaseGLModelData();
    EXPECT_EQ(GLUpdateMask.load(), 28);

    main.SetRenderSize(640, 480);
    EXPECT_EQ(RestartPending.load(), 1);
    RestartPending = 0;
    main.SetRenderSize(640, 480); // unchanged: nothing
    EXPECT_EQ(RestartPending.load(), 0);

    main.SetStatusPanels({"a", "b", "c"}, 3); // five panels; "c" falls off
    main.SetStatusPanels({"first"}, 0);
    auto r = HeadlessMainWindow().Snapshot();
    EXPECT_EQ(r.statusPanels[0], " first");
    EXPECT_EQ(r.statusPanels[3], "a");
    EXPECT_EQ(r.statusPanels[4], "b");

    EXPECT_EQ(main.ShowMessageDialog("Kernel error", mtError, mbOK), mrOk);
    EXPECT_EQ(main.ShowMessageDialog("Sure?", mtConfirmation, mbYes | mbNo), mrYes);
    HeadlessMainWindow().SetDialogResult(mrNo);
    EXPECT_EQ(main.ShowMessageDialog("Sure?", mtConfirmation, mbYes | mbNo), mrNo);
}

TEST_F(PortsTest, ResourceLinesAndItems)
{
    HeadlessResourceStore().SetResourceText("zero\r\none\r\ntwo\r\n");
    EXPECT_EQ(ResourceStore().ResourceLine(0), "zero");
    EXPECT_EQ(ResourceStore().ResourceLine(2), "two");
    EXPECT_EQ(ResourceStore().ResourceLine(3), "");
    EXPECT_EQ(ResourceStore().ResourceLine(-1), "");
    HeadlessResourceStore().AddItem("mxDiff", {1, 2, 3});
    ASSERT_TRUE(ResourceStore().FindItem("mxdiff"));
    EXPECT_EQ(ResourceStore().FindItem("mxDiff")->size(), 3u);
    EXPECT_FALSE(ResourceStore().FindItem("mxhdr"));
}

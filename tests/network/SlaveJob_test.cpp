// A slave's job run through the worker as the master hands it over: the
// master opens a model in the window and prepares the job folder, the slave
// gets "Render:" and reads the job; both must hold the same scene, or the
// slave's samples land elsewhere than the master's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "control/Document.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "online/net/JobFolder.h"
#include "online/net/Network.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using namespace cx::test_net;
namespace fs = std::filesystem;

namespace {

class SlaveJobTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(ProgramDocument);
        ResetNetworkState();
        fs::create_directories(base_ / "models");
        fs::create_directories(base_ / "share");
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        NetSettings.NetPort = 0; // an ephemeral port
        writer_ = JobSettingsWriter();
        JobSettingsWriter() = JobSettingsLines; // the whole settings file, as the program writes it
    }
    void TearDown() override
    {
        StopRenderingAndWait(ProgramDocument);
        EXPECT_TRUE(WorkerDone());
        ResetNetworkState();
        JobSettingsWriter() = writer_;
    }
    static bool WorkerDone()
    {
        return HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; });
    }
    static THeadlessMainWindow& Window() { return dynamic_cast<THeadlessMainWindow&>(MainWindow()); }

    // The model opened in the window as the master does, with the unit and
    // the Swap YZ answer given; the render it starts is stopped.
    static void OpenInTheWindow(const std::string& model, TModelUnit unit, bool swapYZ)
    {
        HeadlessFileUi().modelUnitAnswer = int32_t(unit);
        Window().SetDialogResult(swapYZ ? mrYes : mrNo);
        MainState.ModelFileName = model;
        MainState.ModelFileGiven = true;
        PostTask(ProgramDocument, CommandLineTasks(model, true));
        ASSERT_TRUE(WorkerDone());
        StopRenderingAndWait(ProgramDocument);
        ASSERT_FALSE(ProgramDocument.Scene.Triangles.Empty());
    }

    test_support::TTestFolder folder_{"cx-slave-job"};
    test_support::TProcessStateScope state_;
    const fs::path base_{folder_.Path()};
    TJobSettingsWriter writer_;
};

} // namespace

TEST_F(SlaveJobTest, ObjJobIsReadInTheMastersUnitAndAxes)
{
    // no face lies in a plane of the axes, none is square to another: a
    // wrong scale or a missing turn moves every corner
    const std::string model = (base_ / "models" / "wedge.obj").string();
    std::ofstream(model) << "v 0.5 0.25 0\nv 2 0 0.75\nv 0 3 0.5\nv 1 1 5\nf 1 2 3\nf 1 3 4\nf 2 4 3\n";

    // the master: read in metres, turned, and its job prepared
    OpenInTheWindow(model, muMeter, true);
    ASSERT_EQ(ProgramDocument.ModelUnit.load(), muMeter);
    ASSERT_TRUE(ProgramDocument.Settings.SwapYZ);
    const std::vector<TVec3> master(ProgramDocument.Scene.Vertices.begin(),
                                    ProgramDocument.Scene.Vertices.end());
    const TBoundingBox masterBounds = ProgramDocument.Settings.SceneBounds;
    ASSERT_TRUE(PrepareSharedScene(ProgramDocument));

    // a slave as it starts: no model, inches, nothing turned
    DiscardModel(ProgramDocument);
    ShowNoModel(ProgramDocument);
    ProgramDocument.ModelUnit = muInch;
    ProgramDocument.Settings.SwapYZ = false;
    NetSettings.NetworkMode = nmSlave;
    std::atomic<int> jobs{0}; // posted on the connection's thread
    NetworkPorts().PostTask = [&jobs](TDocument&, const std::vector<TWorker>& codes) {
        PostTask(ProgramDocument, codes);
        ++jobs;
    };
    ASSERT_TRUE(StartNetwork(ProgramDocument));
    TPeer peer;
    ASSERT_TRUE(peer.Connect(uint16_t(SlaveListenPort())));
    ASSERT_EQ(peer.ReadLine(), "Ready");
    peer.SendLine("Render:wedge/wedge.obj");
    ASSERT_TRUE(peer.IdleUntil([&] { return jobs == 1 && WorkThread.load() == nullptr; }));
    StopRenderingAndWait(ProgramDocument);

    EXPECT_EQ(ProgramDocument.ModelUnit.load(), muMeter);
    EXPECT_TRUE(ProgramDocument.Settings.SwapYZ);
    ASSERT_EQ(ProgramDocument.Scene.Vertices.size(), master.size());
    for (size_t i = 0; i < master.size(); ++i) {
        EXPECT_FLOAT_EQ(ProgramDocument.Scene.Vertices[i].x, master[i].x) << "corner " << i;
        EXPECT_FLOAT_EQ(ProgramDocument.Scene.Vertices[i].y, master[i].y) << "corner " << i;
        EXPECT_FLOAT_EQ(ProgramDocument.Scene.Vertices[i].z, master[i].z) << "corner " << i;
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(ProgramDocument.Settings.SceneBounds.Min[axis], masterBounds.Min[axis])
            << "axis " << axis;
        EXPECT_FLOAT_EQ(ProgramDocument.Settings.SceneBounds.Max[axis], masterBounds.Max[axis])
            << "axis " << axis;
    }
}

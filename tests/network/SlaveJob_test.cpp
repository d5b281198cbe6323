// A slave's job run through the worker as the master hands it over: the
// master opens a model in the window and prepares the job folder, the slave
// gets "Render:" and reads the job; both must hold the same scene, or the
// slave's samples land elsewhere than the master's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "control/Document.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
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
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using namespace cx::test_net;
namespace fs = std::filesystem;

namespace {

class SlaveJobTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        ResetNetworkState();
        // the program's network steps: a job's settings read as it reads them
        InstallNetworkRendering();
        fs::create_directories(base_ / "models");
        fs::create_directories(base_ / "share");
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        NetSettings.NetPort = 0; // an ephemeral port
        writer_ = JobSettingsWriter();
        JobSettingsWriter() = JobSettingsLines; // the whole settings file, as the program writes it
    }
    void TearDown() override
    {
        StopRenderingAndWait(doc);
        EXPECT_TRUE(WorkerDone());
        ResetNetworkState();
        InstallNetworkSteps(nullptr);
        JobSettingsWriter() = writer_;
    }
    static bool WorkerDone()
    {
        return HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; });
    }
    static THeadlessMainWindow& Window() { return dynamic_cast<THeadlessMainWindow&>(MainWindow()); }

    // The model opened in the window as the master does, with the unit and
    // the Swap YZ answer given; the render it starts is stopped.
    void OpenInTheWindow(const std::string& model, TModelUnit unit, bool swapYZ)
    {
        HeadlessFileUi().modelUnitAnswer = int32_t(unit);
        Window().SetDialogResult(swapYZ ? mrYes : mrNo);
        MainState.ModelFileName = model;
        MainState.ModelFileGiven = true;
        PostTask(doc, CommandLineTasks(model, true));
        ASSERT_TRUE(WorkerDone());
        StopRenderingAndWait(doc);
        ASSERT_FALSE(doc.Scene.Triangles.Empty());
    }

    // This program turned slave, the jobs it takes run through the worker
    // (counted in jobs_, on the connection's thread), and `peer` its master.
    void ServeAsSlave(TPeer& peer)
    {
        NetSettings.NetworkMode = nmSlave;
        NetworkPorts().PostTask = [this](TDocument&, const std::vector<TWorker>& codes) {
            PostTask(doc, codes);
            ++jobs_;
        };
        ASSERT_TRUE(StartNetwork(doc));
        ASSERT_TRUE(peer.Connect(uint16_t(SlaveListenPort())));
        ASSERT_EQ(peer.ReadLine(), "Ready");
    }

    std::atomic<int> jobs_{0};
    test_support::TTestFolder folder_{"cx-slave-job"};
    test_support::TProcessStateScope state_{doc};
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
    ASSERT_EQ(doc.ModelUnit.load(), muMeter);
    ASSERT_TRUE(doc.Settings.SwapYZ);
    const std::vector<TVec3> master(doc.Scene.Vertices.begin(), doc.Scene.Vertices.end());
    const TBoundingBox masterBounds = doc.Settings.SceneBounds;
    ASSERT_TRUE(PrepareSharedScene(doc));

    // a slave as it starts: no model, inches, nothing turned
    DiscardModel(doc);
    ShowNoModel(doc);
    doc.ModelUnit = muInch;
    doc.Settings.SwapYZ = false;
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(ServeAsSlave(peer));
    peer.SendLine("Render:wedge/wedge.obj");
    ASSERT_TRUE(peer.IdleUntil([&] { return jobs_ == 1 && WorkThread.load() == nullptr; }));
    StopRenderingAndWait(doc);

    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_TRUE(doc.Settings.SwapYZ);
    ASSERT_EQ(doc.Scene.Vertices.size(), master.size());
    for (size_t i = 0; i < master.size(); ++i) {
        EXPECT_FLOAT_EQ(doc.Scene.Vertices[i].x, master[i].x) << "corner " << i;
        EXPECT_FLOAT_EQ(doc.Scene.Vertices[i].y, master[i].y) << "corner " << i;
        EXPECT_FLOAT_EQ(doc.Scene.Vertices[i].z, master[i].z) << "corner " << i;
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Min[axis], masterBounds.Min[axis]) << "axis " << axis;
        EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Max[axis], masterBounds.Max[axis]) << "axis " << axis;
    }
}

// Anyone who can write the shared folder, without the password, planted
// links there: at the job's model (another job's model was rendered and the
// update written there), at its folder, at its settings (a file outside the
// share was read), at a texture (refused, but not told). Nothing of the job
// is read through a link, each refusal is told; and a job whose size the
// slave will not render (one it cannot hold, one that is no size) is
// refused before any pass, told here and to the master. A master that goes
// is told too, by its address and port.
TEST_F(SlaveJobTest, NothingOfAJobIsReadThroughALinkAndNoSizeButTheMastersIsRendered)
{
    const fs::path models = base_ / "models";
    std::ofstream(models / "wedge.mtl") << "newmtl m\nKd 1 1 1\n";
    std::ofstream(models / "wedge.obj") << "mtllib wedge.mtl\nusemtl m\nv 0.5 0.25 0\nv 2 0 0.75\nv 0 3 "
                                           "0.5\nv 1 1 5\nf 1 2 3\nf 1 3 4\nf 2 4 3\n";
    OpenInTheWindow((models / "wedge.obj").string(), muMeter, false);
    const fs::path job = base_ / "share" / "wedge";
    const fs::path outside = base_ / "outside";
    fs::create_directories(outside);
    // the job as the master prepared it, laid anew for each case (the slave
    // here renders in the master's document)
    const fs::path pristine = base_ / "pristine";
    std::string why;
    ASSERT_TRUE(PrepareSharedScene(doc, &why)) << why;
    fs::copy(job, pristine, fs::copy_options::recursive);
    auto prepare = [&] {
        fs::remove_all(job);
        fs::remove_all(base_ / "share" / "other");
        fs::remove_all(outside);
        fs::copy(pristine, job, fs::copy_options::recursive);
        fs::copy(pristine, outside, fs::copy_options::recursive);
    };

    TReportLog reports;
    NetworkPorts().Report = [&reports](const std::string& text) { reports.Add(text); };
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(ServeAsSlave(peer));

    auto settingsWith = [&](const std::string& size) {
        return [&, size] {
            std::string text;
            for (const std::string& line : SplitSettingsLines(test_support::ReadAll(job / "wedge.ini")))
                if (line.rfind("ViewWidth", 0) != 0 && line.rfind("ViewHeight", 0) != 0)
                    text += line + "\r\n";
            std::ofstream(job / "wedge.ini", std::ios::binary) << text << size;
        };
    };
    struct Case
    {
        const char* what;
        std::function<void()> plant;
        bool taken;       // the job is taken (and then refused, or read without the link)
        const char* told; // what the slave tells
        bool masterTold;  // "JobRefused:" goes to the master
    };
    const Case cases[] = {
        {"a link at the model",
         [&] {
             fs::remove(job / "wedge.obj");
             fs::create_symlink(outside / "wedge.obj", job / "wedge.obj");
         },
         false, "wedge.obj\" is a symbolic link", false},
        {"the job folder a link",
         [&] {
             fs::rename(job, base_ / "share" / "other");
             fs::create_symlink(base_ / "share" / "other", job);
         },
         false, "wedge\" is a symbolic link", false},
        {"a link at the settings",
         [&] {
             fs::remove(job / "wedge.ini");
             fs::create_symlink(outside / "wedge.ini", job / "wedge.ini");
         },
         true, "wedge.ini\" is a symbolic link", true},
        {"a link at a texture",
         [&] {
             std::ofstream(job / "wedge.mtl", std::ios::app) << "map_Kd wood.png\n";
             std::ofstream(outside / "wood.png") << "the user's";
             fs::create_symlink(outside / "wood.png", job / "wood.png");
         },
         true, "wood.png\" is a symbolic link", false},
        {"65535 x 65535", settingsWith("ViewWidth = 65535\r\nViewHeight = 65535\r\n"), true,
         "65535 x 65535 is larger than the render buffers hold", true},
        {"a width of -5", settingsWith("ViewWidth = -5\r\nViewHeight = 30\r\n"), true, "\"ViewWidth = -5\"",
         true},
        {"a width of 0", settingsWith("ViewWidth = 0\r\nViewHeight = 30\r\n"), true, "\"ViewWidth = 0\"",
         true},
        {"a width of abc", settingsWith("ViewWidth = abc\r\nViewHeight = 30\r\n"), true,
         "\"ViewWidth = abc\"", true},
        {"a width of 99999999999999999999",
         settingsWith("ViewWidth = 99999999999999999999\r\nViewHeight = 30\r\n"), true,
         "\"ViewWidth = 99999999999999999999\"", true},
        {"no size", settingsWith(""), true, "no render size", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        c.plant();
        const auto outsideBefore = test_support::FolderSnapshot(outside.string());
        reports.Clear();
        const int jobsBefore = jobs_.load();
        doc.State.PassCount = 0;
        peer.SendLine("Render:wedge/wedge.obj");
        if (c.taken) {
            ASSERT_TRUE(peer.IdleUntil([&] { return jobs_ > jobsBefore && WorkThread.load() == nullptr; }));
        } else {
            ASSERT_TRUE(peer.IdleUntil([&] { return reports.Count(c.told) > 0; }));
            EXPECT_EQ(jobs_.load(), jobsBefore);
        }
        EXPECT_GE(reports.Count(c.told), 1u) << (reports.Size() ? reports.Last() : "");
        if (c.masterTold) {
            const auto line = peer.ReadLine(10000);
            ASSERT_TRUE(line);
            EXPECT_EQ(line->rfind("JobRefused:", 0), 0u) << *line;
            // refused before any pass
            StopRenderingAndWait(doc);
            EXPECT_EQ(doc.State.PassCount.load(), 0);
        }
        StopRenderingAndWait(doc);
        EXPECT_EQ(test_support::FolderSnapshot(outside.string()), outsideBefore);
    }
    // the master goes: the slave says so
    peer.Close();
    EXPECT_TRUE(HeadlessMainLoop().RunUntil([&] { return reports.Count("closed its connection") == 1; }));
    EXPECT_EQ(reports.Count("The master 127.0.0.1:"), 1u);
}

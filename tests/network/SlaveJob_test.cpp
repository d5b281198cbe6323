// A slave's job run through the worker as the master hands it over: the
// master opens a model in the window and prepares the job folder, the slave
// gets "Render:" and reads the job; both must hold the same scene, or the
// slave's samples land elsewhere than the master's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"
#include "codecs/ImageCodecs.h"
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
#include "scene/Helpers.h"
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

    // The lines of the job the master prepared, as it sends them: its size,
    // its files with their seals, then `command` and the model.
    static std::vector<std::string> PreparedJob(const std::string& command = "Render:")
    {
        std::vector<std::string> lines{
            "JobSize:" + JobSizeText(NetSettings.NetJobWidth.load(), NetSettings.NetJobHeight.load())};
        for (const TJobFile& f : NetSettings.NetJobFiles)
            lines.push_back("JobFile:" + SealedFileText(f.Path, f.Seal));
        lines.push_back(command + fs::path(NetSettings.NetSharedModel)
                                      .lexically_relative(NetSettings.NetSharedFolder)
                                      .generic_string());
        return lines;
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
    peer.SendSession(PreparedJob());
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

// Anyone who can write the shared folder, without the password, can put
// what it likes there: a link at the job's model, its folder or its
// settings (another job's model was rendered, a file outside the share
// read), a file of its own over one of the job's (a view of its own was
// merged into the master's picture), settings of another size (the slave
// held 1.61 GB for a job of 64 x 48). The slave takes each file of the job
// only as the master sealed it, reads it from a copy of its own, and
// renders the size the job's line names or nothing: whatever was planted
// is refused before any pass, told here and to the master, and nothing it
// leads to is read.
TEST_F(SlaveJobTest, NothingAShareWriterPlantsIsTakenAndEveryRefusalIsTold)
{
    const fs::path models = base_ / "models";
    std::ofstream(models / "wedge.mtl") << "newmtl m\nKd 1 1 1\nmap_Kd wood.png\n";
    const std::vector<uint8_t> png = imagecodec::EncodePng(TXKTSingleImage::CreateFromParams(2, 2));
    const std::string picture(png.begin(), png.end());
    test_support::WriteAll(models / "wood.png", picture);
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
    const std::vector<std::string> sealed = PreparedJob();
    ASSERT_EQ(sealed.size(), 6u)
        << "the size, the model, its library, its picture, its settings, the command";
    fs::copy(job, pristine, fs::copy_options::recursive);
    auto prepare = [&] {
        fs::remove_all(job);
        fs::remove_all(base_ / "share" / "other");
        fs::remove_all(outside);
        fs::copy(pristine, job, fs::copy_options::recursive);
        fs::copy(pristine, outside, fs::copy_options::recursive);
        // a slave that holds the sealed bytes of a file already reads it no
        // more: each case starts with none
        fs::remove_all(GetTempDir() + "jobs/objects");
    };

    TReportLog reports;
    NetworkPorts().Report = [&reports](const std::string& text) { reports.Add(text); };
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(ServeAsSlave(peer));

    // the same bytes in another order, or other bytes of the same length
    auto overwritten = [&](const char* name) {
        return [&, name] {
            std::string bytes = test_support::ReadAll(job / name);
            std::reverse(bytes.begin(), bytes.end());
            std::ofstream(job / name, std::ios::binary) << bytes;
        };
    };
    auto linked = [&](const char* name) {
        return [&, name] {
            fs::remove(job / name);
            fs::create_symlink(outside / name, job / name);
        };
    };
    // settings of another size in place of the job's, as a writer of the
    // share would put them
    auto resized = [&](const std::string& size) {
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
        std::vector<std::string> lines; // the master's
        const char* told;               // what the slave tells, here and to the master
    };
    std::vector<std::string> otherSize = sealed;
    otherSize[0] = "JobSize:4096x3";
    const Case cases[] = {
        {"a link at the model", linked("wedge.obj"), sealed, "wedge.obj\" is a symbolic link"},
        {"the job folder a link",
         [&] {
             fs::rename(job, base_ / "share" / "other");
             fs::create_symlink(base_ / "share" / "other", job);
         },
         sealed, "wedge\" is a symbolic link"},
        {"a link at the settings", linked("wedge.ini"), sealed, "wedge.ini\" is a symbolic link"},
        {"a link at the library", linked("wedge.mtl"), sealed, "wedge.mtl\" is a symbolic link"},
        {"a link at the picture", linked("wood.png"), sealed, "wood.png\" is a symbolic link"},
        {"other bytes for the model", overwritten("wedge.obj"), sealed, "changed after it was sealed"},
        {"other bytes for the settings", overwritten("wedge.ini"), sealed, "changed after it was sealed"},
        {"other bytes for the library", overwritten("wedge.mtl"), sealed, "changed after it was sealed"},
        {"other bytes for the picture", overwritten("wood.png"), sealed, "changed after it was sealed"},
        {"the picture gone", [&] { fs::remove(job / "wood.png"); }, sealed, "wood.png"},
        {"65535 x 65535 in the settings", resized("ViewWidth = 65535\r\nViewHeight = 65535\r\n"), sealed,
         "changed after it was sealed"},
        {"65535 x 1024 in the settings", resized("ViewWidth = 65535\r\nViewHeight = 1024\r\n"), sealed,
         "changed after it was sealed"},
        {"no size in the settings", resized(""), sealed, "changed after it was sealed"},
        {"a job line of another size than its settings", [] {}, otherSize, ", its job line 4096 x 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        c.plant();
        const auto outsideBefore = test_support::FolderSnapshot(outside.string());
        reports.Clear();
        doc.State.PassCount = 0;
        peer.SendSession(c.lines);
        const auto line = peer.ReadLine(60000);
        ASSERT_TRUE(line) << reports.Last();
        EXPECT_EQ(line->rfind("JobRefused:", 0), 0u) << *line;
        EXPECT_NE(line->find(c.told), std::string::npos) << *line;
        EXPECT_TRUE(peer.IdleUntil([&] { return reports.Count(c.told) > 0; })) << reports.Last();
        // refused before any pass
        ASSERT_TRUE(peer.IdleUntil([] { return WorkThread.load() == nullptr; }));
        StopRenderingAndWait(doc);
        EXPECT_EQ(doc.State.PassCount.load(), 0);
        EXPECT_EQ(test_support::FolderSnapshot(outside.string()), outsideBefore);
    }
    // as sealed, the job is taken: read from the slave's copy, its picture
    // the master's
    prepare();
    const int jobsBefore = jobs_.load();
    peer.SendSession(sealed);
    ASSERT_TRUE(peer.IdleUntil([&] { return jobs_ > jobsBefore && WorkThread.load() == nullptr; }));
    StopRenderingAndWait(doc);
    EXPECT_FALSE(doc.Scene.Triangles.Empty());
    EXPECT_NE(MainState.LoadedModelPath.rfind((base_ / "share").string(), 0), 0u)
        << MainState.LoadedModelPath;
    EXPECT_EQ(test_support::ReadAll(fs::path(MainState.LoadedModelPath).parent_path() / "wood.png"), picture);
    // the master goes: the slave says so
    peer.Close();
    EXPECT_TRUE(HeadlessMainLoop().RunUntil([&] { return reports.Count("closed its connection") == 1; }));
    EXPECT_EQ(reports.Count("The master 127.0.0.1:"), 1u);
}

// A writer of the share renamed settings of its own (another view, the same
// size) over the job's every 2 ms while the slave took the job: the slave
// rendered the planted view, and nobody said a word. It renders the
// master's view or refuses the job, and says so.
TEST_F(SlaveJobTest, SettingsRenamedOverTheJobsWhileItIsTakenNeverGiveThePlantedView)
{
    const fs::path models = base_ / "models";
    std::ofstream(models / "wedge.obj")
        << "v 0.5 0.25 0\nv 2 0 0.75\nv 0 3 0.5\nv 1 1 5\nf 1 2 3\nf 1 3 4\nf 2 4 3\n";
    OpenInTheWindow((models / "wedge.obj").string(), muMeter, false);
    ASSERT_TRUE(PrepareSharedScene(doc));
    const std::vector<std::string> sealed = PreparedJob();
    const fs::path ini = base_ / "share" / "wedge" / "wedge.ini";
    const float masterFov = doc.Camera.FOV;
    const TVec3 masterOrigin = doc.Camera.CameraOrigin;
    // the planted view: another camera and field of view, the same size
    std::string planted;
    for (const std::string& line : SplitSettingsLines(test_support::ReadAll(ini)))
        if (line.rfind("FOV", 0) == 0)
            planted += "FOV = 12.5\r\n";
        else if (line.rfind("CameraOrigin", 0) == 0)
            planted += "CameraOrigin = x:900 y:900 z:900\r\n";
        else
            planted += line + "\r\n";
    const std::string pristine = test_support::ReadAll(ini);

    TReportLog reports;
    NetworkPorts().Report = [&reports](const std::string& text) { reports.Add(text); };
    TPeer peer;
    ASSERT_NO_FATAL_FAILURE(ServeAsSlave(peer));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::WriteAll(ini, pristine);
        doc.Camera.FOV = 90;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const fs::path staged = ini.string() + ".planted";
            while (!stop) {
                std::ofstream(staged, std::ios::binary) << planted;
                std::error_code ec;
                fs::rename(staged, ini, ec);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const int jobsBefore = jobs_.load();
        reports.Clear();
        peer.SendSession(sealed);
        bool refused = false;
        const bool over = peer.IdleUntil([&] {
            if (reports.Count("changed after it was sealed") > 0) refused = true;
            return refused || (jobs_ > jobsBefore && WorkThread.load() == nullptr);
        });
        stop = true;
        writer.join();
        ASSERT_TRUE(over);
        if (refused) {
            const auto line = peer.ReadLine();
            ASSERT_TRUE(line);
            EXPECT_EQ(line->rfind("JobRefused:", 0), 0u) << *line;
            EXPECT_NE(line->find("changed after it was sealed"), std::string::npos) << *line;
        } else {
            EXPECT_FLOAT_EQ(doc.Camera.FOV, masterFov);
            EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, masterOrigin.x);
        }
        StopRenderingAndWait(doc);
    }
}

// One model gives one picture and one saved settings file, whichever program
// loads it and whatever settings file lies beside it: the render tool, the
// window (whose worker the network master loads with, and whose settings it
// sends with the job), and the slave that renders the job, each through its
// own way in, with no settings file beside the model, an empty one, one
// whose lines are refused, and the one the program saved itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelLoad.h"
#include "control/ModelSettings.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/SettingsFile.h"
#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetSlave.h"
#include "online/net/Network.h"
#include "runstate/RunState.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using namespace cx::test_net;
namespace fs = std::filesystem;

namespace {

using TLines = std::vector<std::string>;

// What a load gave: the settings file the program saves of it, and a
// fixed-seed picture of it by the film's means and a few of its pixels.
struct TLoaded
{
    TLines settings;
    std::vector<double> means;  // red, green, blue over the picture
    std::vector<double> pixels; // every channel of every pixel
};

constexpr int32_t Width = 24, Height = 16, Passes = 3;

class OneLoadTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        ResetNetworkState();
        InstallNetworkRendering();
        fs::create_directories(base_ / "models");
        fs::create_directories(base_ / "share");
        fs::copy(fs::path(CX_SOURCE_DIR) / "samples" / "sample.cmz", model_);
        fs::copy(fs::path(CX_SOURCE_DIR) / "samples" / "sample_textures",
                 base_ / "models" / "sample_textures", fs::copy_options::recursive);
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        NetSettings.NetPort = 0;
        writer_ = JobSettingsWriter();
        JobSettingsWriter() = JobSettingsLines;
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

    // The loaded model rendered from one seed on one thread, and saved.
    TLoaded Result()
    {
        TLoaded r;
        RenderPassesHeadless(doc, Width, Height, Passes, 1, 7);
        const TFilm& film = doc.Session().Film;
        r.means.assign(3, 0.0);
        for (int32_t i = 0; i < film.Pixels(); ++i)
            for (int c = 0; c < 3; ++c) {
                const double v = film.SampleCounts[i] > 0 ? film.AccumBuffer[i][c] / film.SampleCounts[i] : 0;
                r.means[c] += v / film.Pixels();
                r.pixels.push_back(v);
            }
        SaveModelSettings(doc, r.settings);
        return r;
    }

    // What the window's machinery posted has run and its passes have ended
    // (the program and the tool run in one process here), and its stops are
    // for its own work: the next load starts unstopped.
    void Quiet()
    {
        MainThread().ProcessMessages();
        StopRenderingAndWait(doc);
        doc.Session().Control.StopRequested = false;
        doc.Session().Control.AbortRequested = false;
    }

    // The render tool's load (render_bench's).
    TLoaded Tool()
    {
        Quiet();
        const TModelLoadResult r = LoadModelToRender(doc, model_.string());
        EXPECT_EQ(r.Error, "");
        return Result();
    }
    // The window's (and the network master's): the worker's tasks of a
    // model opened from the command line, the render not started.
    TLoaded Window()
    {
        MainState.ModelFileName = model_.string();
        MainState.ModelFileGiven = true;
        PostTask(doc, CommandLineTasks(model_.string(), false));
        EXPECT_TRUE(WorkerDone());
        MainState.ModelFileGiven = false;
        // (the view's redraw at the ready step renders a pass of its own)
        Quiet();
        return Result();
    }
    // A network master (loading as the window does), the settings of the
    // job it sends, and a slave that renders the job, told by its master.
    TLoaded Slave(TLoaded& master, TLines& sent)
    {
        master = Window();
        std::string why;
        EXPECT_TRUE(PrepareSharedScene(doc, &why)) << why;
        sent = SplitSettingsLines(test_support::ReadAll(base_ / "share" / "sample" / "sample.ini"));
        // the job as the master sends it: its size, every file sealed, the command
        std::vector<std::string> job{"JobSize:" + JobSizeText(doc.Camera.ViewWidth, doc.Camera.ViewHeight)};
        for (const TJobFile& f : NetSettings.NetJobFiles)
            job.push_back("JobFile:" + SealedFileText(f.Path, f.Seal));
        job.push_back("Render:sample/sample.cmz");
        DiscardModel(doc);
        ShowNoModel(doc);
        NetSettings.NetworkMode = nmSlave;
        std::atomic<int> jobs{0};
        NetworkPorts().PostTask = [&](TDocument&, const std::vector<TWorker>& codes) {
            PostTask(doc, codes);
            ++jobs;
        };
        TLoaded r;
        EXPECT_TRUE(StartNetwork(doc));
        TPeer peer;
        EXPECT_TRUE(peer.Connect(uint16_t(SlaveListenPort())));
        EXPECT_EQ(peer.ReadLine(), "Ready");
        peer.SendSession(job);
        EXPECT_TRUE(peer.IdleUntil([&] { return jobs == 1 && WorkThread.load() == nullptr; }));
        StopRenderingAndWait(doc);
        r = Result();
        // the master goes, and the slave has seen it go (its stop is for
        // its own job, not for the next program's load here)
        peer.Close();
        EXPECT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }));
        StopNetwork(true);
        Quiet();
        NetworkPorts().PostTask = nullptr;
        NetSettings.NetworkMode = nmNone;
        return r;
    }

    void Compare(const TLoaded& got, const TLoaded& want, const std::string& what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(got.settings, want.settings);
        // the same picture within the noise a machine's last bits make
        ASSERT_EQ(got.pixels.size(), want.pixels.size());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got.means[c], want.means[c], 1e-4 * std::max(want.means[c], 1e-3)) << "channel " << c;
        double differ = 0, sum = 0;
        for (size_t i = 0; i < got.pixels.size(); ++i) {
            differ += std::fabs(got.pixels[i] - want.pixels[i]);
            sum += std::fabs(want.pixels[i]);
        }
        EXPECT_LE(differ, 1e-3 * sum) << "the pixels differ";
    }

    // (by hand: the program's writer keeps to the files its run read)
    void WriteSettings(const TLines& lines) { test_support::WriteAll(settings_, JoinSettingsLines(lines)); }

    test_support::TTestFolder folder_{"cx-one-load"};
    test_support::TProcessStateScope state_{doc};
    const fs::path base_{folder_.Path()};
    const fs::path model_{base_ / "models" / "sample.cmz"};
    const fs::path settings_{base_ / "models" / "sample.cfg"};
    TJobSettingsWriter writer_;
};

} // namespace

TEST_F(OneLoadTest, OneModelGivesOnePictureAndOneSettingsFileWhicheverProgramLoadsIt)
{
    const TLoaded model = Tool();
    ASSERT_FALSE(model.settings.empty());
    ASSERT_GT(model.means[0], 0);

    struct TVariant
    {
        const char* what;
        std::function<void()> lay; // the settings file beside the model, or none
    };
    const TVariant variants[] = {
        {"no settings file", [&] { fs::remove(settings_); }},
        {"an empty settings file", [&] { WriteSettings({}); }},
        // each refused: the model's own value stands
        {"a settings file whose lines are refused",
         [&] {
             WriteSettings({"Lighting = Bogus+Stuff", "SunColor = r:nan g:0 b:0", "SkyTurbidity = 0.5",
                            "Gamma = abc", "CameraDirection = x:1 y:2", "PhotonTraceMode = maybe"});
         }},
        // the program's own file, and the one another program saved
        {"the settings file the render tool saved", [&] { WriteSettings(model.settings); }},
    };
    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.what);
        v.lay();
        Compare(Tool(), model, "the render tool");
        Compare(Window(), model, "the window");
        TLoaded master;
        TLines sent;
        const TLoaded slave = Slave(master, sent);
        Compare(master, model, "the network master");
        Compare(slave, model, "the slave");
        // the master sends the settings it saves
        EXPECT_EQ(sent, model.settings) << "the master's job";
    }
    // the file the window saved itself
    fs::remove(settings_);
    const TLoaded window = Window();
    WriteSettings(window.settings);
    Compare(Window(), model, "the window, its own file");
}

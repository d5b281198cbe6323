#include "control/VideoExport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/MjpegAviWriter.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/AviChecks.h"
#include "tests/common/FileFaults.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

using namespace testing_avi;
using namespace testing_anim;
namespace fs = std::filesystem;

// Draw-thread body of the tests without a scene: takes every pixel, counts
// the passes, and may press "Stop animation" during one of them.
std::atomic<int> PassesDrawn{0};
std::atomic<int> StopAtPass{-1};

// What the pass StopAtPass runs on the main thread: the fixture's stop of
// the animation of its document.
std::function<void()> StopAnimation;

// What "This frame" said as each pass started.
std::vector<std::string> ProgressAtPassStart;

// Counts the passes as they start (on the main thread).
void CountingPassStart(const TPassInputs&, const TPassControl&, uint32_t)
{
    ProgressAtPassStart.push_back(HeadlessMainForm().frameProgress);
    const int pass = PassesDrawn.fetch_add(1);
    if (pass == StopAtPass.load()) MainThread().Post([] { StopAnimation(); });
}

class VideoExport : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        folder_.emplace("cx-video-test");
        dir_ = folder_->Path();
        InstallHeadlessApp(doc);
        ResetAnimationState();
        NewCameraPath(doc, 10, 0.5f, false); // 5 frames between two keys
        doc.Settings.SamplesPerFrame = 2;
        doc.Settings.VideoQuality = 80;
        RunState.MaxThreads = 2;
        PassesDrawn = 0;
        StopAtPass = -1;
        StopAnimation = [this] { acStopAnimExecute(doc); };
        VideoSizeLimit = TAVICreator::DefaultSizeLimit;
    }
    void TearDown() override
    {
        StopRenderingAndWait(doc);
        DiscardModel(doc); // the next test finds no model, as it would at start
        EnginePasses(doc);
        VideoSizeLimit = TAVICreator::DefaultSizeLimit;
        ClearCameraPath(doc);
        ResetAnimationState();
        StopAnimation = nullptr;
        folder_.reset();
    }
    // Passes without a scene, counted as they start.
    void StubPasses(int w, int h)
    {
        testing_anim::StubPasses(doc, nullptr, &CountingPassStart);
        UpdateViewGeometry(doc.Camera, w, h);
    }
    void TwoKeys()
    {
        TSkpScene a, b;
        a.Name = "Front";
        a.CameraOrigin = Vec3(-2, 4, 14);
        a.CameraDirection = Vec3(10, -10, 0);
        a.FOV = 35;
        b = a;
        b.Name = "Side";
        b.CameraOrigin = Vec3(6, 5, 10);
        b.CameraDirection = Vec3(15, 20, 0);
        doc.Scene.Scenes = {a, b};
        BuildAnimationFrames(doc);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static THeadlessMainWindow::Record Window()
    {
        return dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot();
    }
    void ExpectIdleAfterwards()
    {
        EXPECT_FALSE(MainState.VideoExportRunning.load());
        EXPECT_FALSE(doc.Session().Control.StopRequested.load());
        EXPECT_FALSE(doc.Session().Control.AbortRequested.load());
        EXPECT_FALSE(AnimStopRequested.load());
        // nothing the export started draws on after it (the view's redraw of
        // the camera it gave back ends as any)
        EXPECT_TRUE(HeadlessMainLoop().RunUntil(
            [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
        EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
        EXPECT_EQ(LiveDrawThreads(), 0);
        EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
        EXPECT_EQ(Window().statusPanels[3], "");
    }
    std::optional<test_support::TTestFolder> folder_; // also the settings store's
    std::string dir_;
};

TEST_F(VideoExport, RendersATinyAnimationOfTheSampleIntoAPlayableVideo)
{
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    MainState.ModelFileName = sample;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(sample, false));
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; }));
    StopRenderingAndWait(doc);
    ASSERT_FALSE(doc.Scene.Triangles.Empty());
    dynamic_cast<THeadlessMainWindow&>(MainWindow()).Clear(); // the load's messages
    SetRenderSize(doc, 65, 49);                               // the video rounds it down to 64 x 48
    // the model's settings file set its own animation values
    NewCameraPath(doc, 10, 0.5f, false);
    doc.Settings.VideoQuality = 80;
    doc.Settings.SamplesPerFrame = 3;
    // (the new size's preview pass still draws: the thread menu's change
    // waits for it before the threads get their contexts)
    ChangeDrawThreadCount(doc, 2);
    // from the model's own view, turning and moving a little
    TurnFromTheView(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 5);

    const std::string file = Path("sample.avi");
    const TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;
    const TVideoExportResult r = ExportVideo(doc, file);
    EXPECT_TRUE(r.created);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(r.error, "");
    // the window as it was: the render size and the camera
    EXPECT_EQ(doc.Camera.ViewWidth, 65);
    EXPECT_EQ(doc.Camera.ViewHeight, 49);
    EXPECT_EQ(doc.Camera.CameraOrigin, eye);
    EXPECT_EQ(doc.Camera.CameraDirection, angles);
    EXPECT_TRUE(Window().dialogs.empty()) << Window().dialogs.front();
    ExpectIdleAfterwards();

    ExpectPlayable(file, 5, 64, 48, "10/1");
    const TAviLayout L = WalkAvi(file);
    EXPECT_EQ(L.quality, 8000u);
    // the camera moves: every frame is a picture of its own
    std::set<uint32_t> sizes;
    for (const auto& e : L.index)
        sizes.insert(e.size);
    EXPECT_GT(sizes.size(), 1u);
    if (getenv("CX_KEEP_VIDEO"))
        fs::copy_file(file, getenv("CX_KEEP_VIDEO"), fs::copy_options::overwrite_existing);

    // at once another thread count, and another video with it
    ChangeDrawThreadCount(doc, 3);
    doc.Settings.SamplesPerFrame = 1;
    const std::string again = Path("again.avi");
    const TVideoExportResult r2 = ExportVideo(doc, again);
    EXPECT_TRUE(r2.completed);
    EXPECT_EQ(r2.frames, 5);
    ExpectIdleAfterwards();
    ExpectPlayable(again, 5, 64, 48, "10/1");
}

// However the export ends (its last frame, a stop, a write the format
// refuses, a file it cannot make), the render size it rounded, the camera of
// its frames and the sun of their dated keys are what they were before it:
// nothing of its last frame stays behind to be saved with the settings.
TEST_F(VideoExport, TheSizeCameraAndSunAreGivenBackHoweverTheExportEnds)
{
    struct Case
    {
        const char* name;
        int stopAtPass;
        uint64_t sizeLimit;
        const char* folder;
    } cases[] = {
        {"finished", -1, TAVICreator::DefaultSizeLimit, ""},
        {"stopped", 3, TAVICreator::DefaultSizeLimit, ""},
        {"size limit", -1, 232 + 700, ""},
        {"no file", -1, TAVICreator::DefaultSizeLimit, "no such folder/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubPasses(33, 17); // a video of 32 x 16
        TwoKeys();
        // the second key is dated: the frames towards it move the sun
        TSkpScene& dated = doc.Scene.Scenes[1];
        dated.SunOn = true;
        dated.Year = 2014;
        dated.Month = 6;
        dated.Day = 21;
        dated.Hour = 7;
        dated.Latitude = 52;
        dated.Longitude = 13;
        BuildAnimationFrames(doc);
        doc.Camera.FOV = 50;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, Vec3(3, 2, 30), Vec3(5, 40, 0));
        doc.Sun.Month = 11;
        doc.Sun.Day = 3;
        doc.Sun.Hour = 15;
        doc.Sun.Minute = 30;
        doc.Settings.DirectSunAngles = false;
        ComputeSunPosition(doc);
        UpdateSunSkyColors(doc);
        const TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;
        const TSunState sun = doc.Sun;
        const TVec3 sunColor = doc.Settings.SunColor;
        PassesDrawn = 0;
        StopAtPass = c.stopAtPass;
        VideoSizeLimit = c.sizeLimit;
        dynamic_cast<THeadlessMainWindow&>(MainWindow()).Clear();
        ExportVideo(doc, Path(std::string(c.folder) + c.name + ".avi"));
        ExpectIdleAfterwards();
        EXPECT_EQ(doc.Camera.ViewWidth, 33);
        EXPECT_EQ(doc.Camera.ViewHeight, 17);
        EXPECT_EQ(doc.Camera.CameraOrigin, eye);
        EXPECT_EQ(doc.Camera.CameraDirection, angles);
        EXPECT_EQ(doc.Camera.FOV, 50.0f);
        EXPECT_EQ(doc.Sun.Month, sun.Month);
        EXPECT_EQ(doc.Sun.Day, sun.Day);
        EXPECT_EQ(doc.Sun.Hour, sun.Hour);
        EXPECT_EQ(doc.Sun.Minute, sun.Minute);
        EXPECT_EQ(doc.Sun.Latitude, sun.Latitude);
        EXPECT_EQ(doc.Sun.Longitude, sun.Longitude);
        EXPECT_EQ(doc.Sun.SolarAzimuth, sun.SolarAzimuth);
        EXPECT_EQ(doc.Sun.SolarElevation, sun.SolarElevation);
        EXPECT_EQ(doc.Settings.SunColor, sunColor);
    }
}

TEST_F(VideoExport, AFrameThatDoesNotMoveRepeatsThePictureWithoutRendering)
{
    StubPasses(32, 16);
    // five frames: two views, the second held for three more frames
    doc.AnimFrames.assign(5, TSkpScene{});
    for (int i = 0; i < 5; ++i) {
        doc.AnimFrames[size_t(i)].FOV = 35;
        doc.AnimFrames[size_t(i)].CameraOrigin = i == 0 ? Vec3(0, 0, 10) : Vec3(1, 0, 10);
    }
    doc.AnimFrames[3].CameraOrigin.x += 0.00005f; // below the step that counts as a move
    doc.State.AnimFrameCount = 5;
    const std::string file = Path("held.avi");
    const TVideoExportResult r = ExportVideo(doc, file);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(PassesDrawn.load(), 2 * 2); // two pictures of two passes each
    ExpectPlayable(file, 5);
    const TAviLayout L = WalkAvi(file);
    ASSERT_EQ(L.index.size(), 5u);
    const std::vector<uint8_t> bytes = ReadAll(file);
    auto chunk = [&](size_t i) {
        return std::vector<uint8_t>(bytes.begin() + L.index[i].position + 8,
                                    bytes.begin() + L.index[i].position + 8 + L.index[i].size);
    };
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(chunk(i), chunk(1)) << "frame " << i;
}

// The status says which frame renders (counted from 1, as the player counts),
// how far that frame is (its passes, not the last pass's pixels: a frame
// once began at "This frame: 100%" for seconds), and from the second frame
// on the time the others will take at the pace of those done, by the clock
// the export is given.
TEST_F(VideoExport, TheStatusSaysTheFrameHowFarItIsAndTheTimeLeft)
{
    StubPasses(32, 16);
    TwoKeys(); // five frames of two passes
    ProgressAtPassStart.clear();
    std::vector<std::string> shown; // the previous frame's words as each frame begins
    int calls = 0;
    const auto clock = [&]() -> uint32_t {
        const int n = calls++;
        if (n >= 2) shown.push_back(Window().statusPanels[3] + " | " + HeadlessMainForm().frameProgress);
        return uint32_t(n == 0 ? 0 : 10000 * (n - 1)); // ten seconds a frame
    };
    const TVideoExportResult r = ExportVideo(doc, Path("timed.avi"), clock);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(shown, (std::vector<std::string>{"Frame: 1/5 | This frame: 100%",
                                               "Frame: 2/5, about 40 sec left | This frame: 100%",
                                               "Frame: 3/5, about 30 sec left | This frame: 100%",
                                               "Frame: 4/5, about 20 sec left | This frame: 100%"}));
    std::vector<std::string> halves;
    for (int i = 0; i < 5; ++i) {
        halves.push_back("This frame: 0%");
        halves.push_back("This frame: 50%");
    }
    EXPECT_EQ(ProgressAtPassStart, halves);
    ExpectIdleAfterwards();
}

TEST_F(VideoExport, StopDuringAFrameKeepsTheFramesBeforeItInAPlayableFile)
{
    StubPasses(32, 16);
    TwoKeys();
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 5);
    StopAtPass = 5; // the second pass of the third frame
    const std::string file = Path("stopped.avi");
    const TVideoExportResult r = ExportVideo(doc, file);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.frames, 2);
    ExpectIdleAfterwards();
    EXPECT_TRUE(Window().dialogs.empty());
    ExpectPlayable(file, 2);

    // a stop in the very first frame leaves no empty file behind
    PassesDrawn = 0;
    StopAtPass = 0;
    const std::string none = Path("none.avi");
    const TVideoExportResult r2 = ExportVideo(doc, none);
    EXPECT_TRUE(r2.stopped);
    EXPECT_EQ(r2.frames, 0);
    EXPECT_FALSE(fs::exists(none));
    ExpectIdleAfterwards();
}

TEST_F(VideoExport, TheSizeLimitEndsTheVideoWithAMessageAndAPlayableFile)
{
    StubPasses(32, 16);
    TwoKeys();
    VideoSizeLimit = 232 + 2 * 700; // room for a frame or two of black 32 x 16
    const std::string file = Path("limit.avi");
    const TVideoExportResult r = ExportVideo(doc, file);
    EXPECT_TRUE(r.completed);
    EXPECT_GE(r.frames, 1);
    EXPECT_LT(r.frames, 5);
    ASSERT_EQ(Window().dialogs.size(), 1u);
    EXPECT_NE(Window().dialogs[0].find("size limit of the AVI format"), std::string::npos)
        << Window().dialogs[0];
    ExpectPlayable(file, r.frames);
    ExpectIdleAfterwards();
}

TEST_F(VideoExport, AFileThatCannotBeMadeIsReportedAndChangesNothing)
{
    StubPasses(32, 16);
    TwoKeys();
    const TVideoExportResult r = ExportVideo(doc, Path("no such folder/x.avi"));
    EXPECT_FALSE(r.created);
    EXPECT_FALSE(r.error.empty());
    ASSERT_EQ(Window().dialogs.size(), 1u);
    EXPECT_NE(Window().dialogs[0].find("Unable to create the video file"), std::string::npos);
    EXPECT_EQ(PassesDrawn.load(), 0);
    ExpectIdleAfterwards();

    // and nothing starts while another animation state is set
    doc.State.HoldPreviewRedraw = true;
    const TVideoExportResult busy = ExportVideo(doc, Path("busy.avi"));
    doc.State.HoldPreviewRedraw = false;
    EXPECT_FALSE(busy.created);
    EXPECT_FALSE(fs::exists(Path("busy.avi")));
}

// A video exported over an earlier one, failed at each of its file
// operations in turn (and with the disk filling up at each write): the
// earlier video stays byte for byte with nothing beside it, and the user is
// told what failed and that it was kept. Once the file was emptied at the
// start of the export and a full disk left a cut-short video in its place.
TEST_F(VideoExport, EveryStepOfAReExportFailsWithTheEarlierVideoKept)
{
    StubPasses(32, 16);
    TwoKeys();
    const std::string work = Path("work");
    fs::create_directories(work);
    const std::string file = work + "/walk.avi";
    const auto reset = [&] { test_support::WriteAll(file, "the earlier video"); };
    reset();
    const auto before = test_support::FolderSnapshot(work);
    TVideoExportResult r;
    test_support::ForEachFailingStep(
        work, reset,
        [&] {
            dynamic_cast<THeadlessMainWindow&>(MainWindow()).Clear();
            PassesDrawn = 0;
            r = ExportVideo(doc, file);
        },
        [&](const test_support::TFailedStep&) {
            ExpectIdleAfterwards();
            ASSERT_FALSE(r.completed);
            EXPECT_EQ(test_support::FolderSnapshot(work), before);
            ASSERT_EQ(Window().dialogs.size(), 1u);
            EXPECT_NE(Window().dialogs[0].find("Unable to"), std::string::npos) << Window().dialogs[0];
            EXPECT_NE(Window().dialogs[0].find("\nThe earlier file was kept as it was."), std::string::npos)
                << Window().dialogs[0];
        });
    // and whole, it replaces the earlier video, keeping its mode
    ::chmod(file.c_str(), 0640);
    r = ExportVideo(doc, file);
    EXPECT_TRUE(r.completed);
    ExpectPlayable(file, 5);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    EXPECT_TRUE(test_support::StagingLeftovers(work).empty());
}

TEST(VideoFrames, FrameTimesAndProposedNames)
{
    EXPECT_EQ(VideoFrameTime(20), 50);
    EXPECT_EQ(VideoFrameTime(30), 33);
    EXPECT_EQ(VideoFrameTime(120), 8);
    EXPECT_EQ(VideoFrameTime(0), 1000); // a damaged rate is held to 1..120
    EXPECT_EQ(VideoFrameTime(5000), 8);
    EXPECT_EQ(VideoFileProposal("/models/My House.v2.cmz"), "My House.v2");
    EXPECT_EQ(VideoFileProposal("C:\\models\\Barn.cmz"), "Barn");
    EXPECT_EQ(VideoFileProposal(""), "");
}

TEST(VideoFrames, TimeLeftAndFrameTexts)
{
    struct Case
    {
        uint64_t ms;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "about 1 sec left"}, Case{400, "about 1 sec left"}, Case{40000, "about 40 sec left"},
          Case{59001, "about 1 min left"}, Case{89000, "about 1 min left"}, Case{90000, "about 2 min left"},
          Case{233000, "about 4 min left"}, Case{3600000, "about 1 hr 0 min left"},
          Case{7500000, "about 2 hr 5 min left"}})
        EXPECT_EQ(TimeLeftText(c.ms), c.text) << c.ms;
    EXPECT_EQ(VideoFrameStatusText(1, 60, 0, 5000), "Frame: 1/60");
    // 3 of 60 frames in 12 s: 57 more take 228 s
    EXPECT_EQ(VideoFrameStatusText(4, 60, 3, 12000), "Frame: 4/60, about 4 min left");
    EXPECT_EQ(VideoFrameStatusText(60, 60, 60, 240000), "Frame: 60/60");
    EXPECT_EQ(VideoFrameProgressText(0, 3), "This frame: 0%");
    EXPECT_EQ(VideoFrameProgressText(1, 3), "This frame: 33%");
    EXPECT_EQ(VideoFrameProgressText(5, 3), "This frame: 100%");
}

} // namespace
} // namespace cx

#include "control/RenderPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/PassValue.h"
#include "control/Threads.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/StubIntegrator.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// The sample of these tests' passes: records the pixel, optionally holding
// before it (each draw thread at its first one) until let go, or until the
// pass is stopped. Their passes shoot no light sub-paths; the start of every
// tracing pass is counted instead.
std::mutex TakenLock;
std::vector<int32_t> Taken;
std::atomic<bool> Hold{false};
std::atomic<int> ThreadsHolding{0};
std::atomic<int> TracingPassesBegun{0};

TVec4 RecordingSample(const TPassInputs&, TThreadContext& ctx, bool)
{
    if (Hold) {
        ++ThreadsHolding;
        while (Hold && !ctx.Control->PassStopping())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        --ThreadsHolding;
    }
    if (ctx.Control->PassStopping()) return TVec4{};
    std::lock_guard<std::mutex> g(TakenLock);
    Taken.push_back(ctx.PixelIndex);
    return TVec4{0.5f, 0.5f, 0.5f, 0};
}

void CountTracingPass(const TPassInputs&, const TPassControl&, uint32_t)
{
    ++TracingPassesBegun;
}

class Passes : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        test_support::UseStubIntegrator(doc, &RecordingSample, &CountTracingPass);
        InstallPassGate(&test_support::OpenPassGate());
        Hold = false;
        Taken.clear();
        TracingPassesBegun = 0;
        SeedPixelShuffle(12345);
    }
    void TearDown() override
    {
        Hold = false;
        StopRenderingAndWait(doc);
        test_support::UseEngineIntegrator(doc);
        InstallPassGate(nullptr);
    }
    void Size(int32_t w, int32_t h) { UpdateViewGeometry(doc.Camera, w, h); }
    static bool WaitIdle()
    {
        return HeadlessMainLoop().RunUntil(
            [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; });
    }
    static std::vector<int32_t> TakenSorted()
    {
        std::lock_guard<std::mutex> g(TakenLock);
        std::vector<int32_t> v = Taken;
        std::sort(v.begin(), v.end());
        return v;
    }
    static THeadlessMainForm& Form() { return HeadlessMainForm(); }
};

TEST_F(Passes, EveryPixelIsTakenOncePerPass)
{
    for (int32_t threads : {1, 2, 7}) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{64, 64}}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << w << "x" << h);
            Taken.clear();
            doc.State.PassCount = 0;
            RunState.MaxThreads = threads;
            Size(w, h);
            StartRenderPass(doc);
            ASSERT_TRUE(WaitIdle());
            std::vector<int32_t> all(size_t(w * h));
            std::iota(all.begin(), all.end(), 0);
            EXPECT_EQ(TakenSorted(), all);
            EXPECT_EQ(doc.State.PassCount.load(), 1);
            // a continuing pass keeps the order and takes every pixel again
            Taken.clear();
            StartPass(doc);
            ASSERT_TRUE(WaitIdle());
            EXPECT_EQ(TakenSorted(), all);
            EXPECT_EQ(doc.State.PassCount.load(), 2);
        }
    }
}

TEST_F(Passes, OneThreadRunsFromTheLastPixelToTheFirst)
{
    RunState.MaxThreads = 1;
    Size(4, 3);
    StartRenderPass(doc);
    ASSERT_TRUE(WaitIdle());
    std::vector<int32_t> expected(12);
    std::iota(expected.rbegin(), expected.rend(), 0);
    EXPECT_EQ(Taken, expected);
}

TEST_F(Passes, ShuffledOrderIsAPermutation)
{
    TFilm& film = doc.Session().Film;
    RunState.MaxThreads = 4;
    Size(33, 17);
    PrepareRenderPass(doc);
    std::vector<int32_t> order = film.PixelOrder;
    std::sort(order.begin(), order.end());
    std::vector<int32_t> all(33 * 17);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(order, all);
    EXPECT_NE(film.PixelOrder, all); // spread, not row by row
    // each block of positions a draw thread takes from the top is a run of
    // neighbouring pixels; the short last run (561 = 35 x 16 + 1) stays last
    const int32_t n = 33 * 17;
    for (int32_t top = n - 1; top >= 0; top -= kPixelChunk) {
        const int32_t first = film.PixelOrder[size_t(top)];
        EXPECT_EQ(first % kPixelChunk, 0) << top;
        for (int32_t k = top; k > std::max(top - kPixelChunk, -1); --k)
            ASSERT_EQ(film.PixelOrder[size_t(k)], first + (top - k)) << k;
    }
    EXPECT_EQ(film.PixelOrder[0], n - 1);
}

TEST_F(Passes, StopLetsThePassFinishAndEndsReady)
{
    RunState.MaxThreads = 3;
    Size(16, 16);
    Hold = true;
    acQuickRenderExecute(doc);
    EXPECT_TRUE(MainWindow().IdleTimerEnabled());
    PassTimerTick(doc); // the idle timer starts the first pass
    ASSERT_EQ(RunState.DrawThreadsRunning.load(), 3);
    EXPECT_EQ(Form().LastStatus(), "Rendering...");
    acStopExecute(doc);
    EXPECT_EQ(Form().LastStatus(), "Stopping...");
    EXPECT_TRUE(Form().states.acForceStop);
    Hold = false;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TakenSorted().size(), 256u); // the pass completed
    EXPECT_EQ(doc.State.PassCount.load(), 1);
    EXPECT_EQ(Form().LastStatus(), "Ready");
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_EQ(Form().finalImageShows, 1);
}

TEST_F(Passes, ForceStopAbandonsThePassButCountsIt)
{
    TPassControl& control = doc.Session().Control;
    RunState.MaxThreads = 2;
    Size(64, 64);
    Hold = true;
    acQuickRenderExecute(doc);
    PassTimerTick(doc);
    control.StopRequested = true; // Force Stop follows a Stop
    acForceStopExecute(doc);
    EXPECT_EQ(Form().LastStatus(), "Aborting...");
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(TakenSorted().size(), 64u * 64u);
    EXPECT_EQ(doc.State.PassCount.load(), 1);
    EXPECT_EQ(Form().LastStatus(), "Ready");
    EXPECT_FALSE(control.AbortRequested.load());
}

// Stop pressed between two passes once left the idle timer running with no
// pass end to switch it off ("Rendering..." for ever); the idle timer ends the
// render itself.
TEST_F(Passes, StopBetweenPassesEndsTheRender)
{
    RunState.MaxThreads = 1;
    Size(2, 2);
    acQuickRenderExecute(doc);
    acStopExecute(doc);
    PassTimerTick(doc); // no pass runs and none may start
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());
    EXPECT_EQ(Form().LastStatus(), "Ready");
    EXPECT_FALSE(Form().states.acStop);
}

TEST_F(Passes, ModelLoadRestartSequence)
{
    RunState.MaxThreads = 2;
    Size(8, 8);
    doc.State.PassCount = 7;
    doc.State.RestartPending = -99; // the ray-kernel scene was just built
    SetReady(doc);                  // turns it into one restart and redraws
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 2);
    EXPECT_EQ(doc.State.PassCount.load(), 0);
    EXPECT_TRUE(RunState.RenderActive.load());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(doc.State.PassCount.load(), 1);
}

TEST_F(Passes, CameraChangeDuringAPassRestartsAtItsEnd)
{
    RunState.MaxThreads = 2;
    Size(8, 8);
    StartRenderPass(doc);
    ASSERT_TRUE(WaitIdle());
    StartPass(doc);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(doc.State.PassCount.load(), 2);
    Hold = true;
    StartPass(doc);
    RedrawPreview(doc); // threads run: only counted
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    Hold = false;
    // the end of the running pass starts the restart at once
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] {
        return doc.State.PassCount == 1 && RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0;
    }));
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
}

TEST_F(Passes, RedevelopmentDuringAPassIsNotCountedAndFollowsAtOnce)
{
    TPassControl& control = doc.Session().Control;
    RunState.MaxThreads = 2;
    Size(8, 8);
    StartRenderPass(doc);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(doc.State.PassCount.load(), 1);
    TracingPassesBegun = 0;
    Hold = true;
    StartPass(doc);
    EXPECT_EQ(TracingPassesBegun.load(), 1);
    // the development changes while the pass runs (which develops with the
    // values of its start): only a develop-only pass shows the new one
    doc.Settings.Gamma = 1.0f;
    control.RedevelopRequests = 1;
    Hold = false;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(doc.State.PassCount.load(),
              1);                            // neither the interrupted nor the develop pass counted
    EXPECT_EQ(TracingPassesBegun.load(), 1); // the develop-only pass shot no light paths
    EXPECT_EQ(control.RedevelopRequests.load(), 0);
    const TFilm& film = doc.Session().Film;
    const TDevelopParams now = CurrentDevelopParams(doc);
    for (int32_t p = 0; p < 64; ++p)
        EXPECT_EQ(film.DisplayImage.GetPixel32(p % 8, p / 8),
                  DevelopPixel(now, film.AccumBuffer[size_t(p)], film.SampleCounts[size_t(p)]))
            << p;
    doc.Settings.Gamma = 2.2f;
}

TEST_F(Passes, LoadedSamplesContinueOnTheFirstRedraw)
{
    RunState.MaxThreads = 1;
    Size(4, 4);
    PrepareRenderPass(doc);
    doc.State.PassCount = 5;
    doc.State.KeepRenderBuffer = true;
    doc.State.RestartPending = -1;
    MainState.ContinueLoadedRender = true;
    RedrawPreview(doc);
    MainState.ContinueLoadedRender = false;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(doc.State.PassCount.load(), 6); // continued, not restarted
}

// A draw thread that cannot be started once left DrawThreadsRunning above 0,
// so the next pause waited for ever; the count is taken back and a pass
// without any thread ends the render with a message.
TEST_F(Passes, FailedThreadStartNeverLeavesThreadsCounted)
{
    RunState.MaxThreads = 4;
    Size(8, 8);
    FailThreadStartsAfter(2); // two threads start, the third fails
    StartRenderPass(doc);
    FailThreadStartsAfter(-1);
    EXPECT_LE(RunState.DrawThreadsRunning.load(), 2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    // no thread at all
    FailThreadStartsAfter(0);
    StartRenderPass(doc);
    FailThreadStartsAfter(-1);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_FALSE(RunState.ContinueRendering.load());
    EXPECT_EQ(Form().LastStatus(), "Ready");
}

// Closing while a restart is due once started that restart's threads after
// the scene was freed; stopping for good starts no pass at all.
TEST_F(Passes, StoppingForGoodStartsNoRestart)
{
    RunState.MaxThreads = 3;
    Size(32, 32);
    Hold = true;
    acQuickRenderExecute(doc);
    PassTimerTick(doc);
    ASSERT_EQ(RunState.DrawThreadsRunning.load(), 3);
    RedrawPreview(doc); // a restart is due when this pass ends
    StopRenderingAndWait(doc);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_EQ(LiveDrawThreads(), 0);
    EXPECT_EQ(TracingPassesBegun.load(), 1); // only the first pass ran
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());
}

TEST_F(Passes, NoPassWithoutAScene)
{
    InstallPassGate(nullptr);
    RunState.MaxThreads = 2;
    Size(4, 4);
    StartPass(doc);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_EQ(LiveDrawThreads(), 0);
}

TEST_F(Passes, OneSecondTimerShowsTimeSamplesAndFrameProgress)
{
    RunState.MaxThreads = 1;
    Size(10, 10);
    MainWindow().SetIdleTimerEnabled(true);
    doc.State.PassCount = 1234;
    doc.Session().Film.PixelCountdown = 25;
    RunState.RenderStartTick = GetTickCount32() - 3725 * 1000;
    StatusTimerTick(doc);
    auto rec = dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot();
    EXPECT_EQ(rec.statusPanels[0], " 1 hr  2 mins  5 secs");
    EXPECT_EQ(rec.statusPanels[1], "1,234 samples");
    EXPECT_EQ(Form().frameProgress, "This frame: 75%");
    MainWindow().SetIdleTimerEnabled(false);
}

// "Pause" once only changed the status text while the passes went on; it now
// holds them through the engine's pause, and a second press lets them go on.
TEST_F(Passes, PauseHoldsThePassesAndASecondPressResumes)
{
    RunState.MaxThreads = 2;
    Size(32, 32);
    Hold = true;
    acQuickRenderExecute(doc);
    PassTimerTick(doc);
    ASSERT_EQ(RunState.DrawThreadsRunning.load(), 2);
    acPauseExecute(doc); // the running pass stops at once
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    EXPECT_EQ(Form().LastStatus(), "Pausing");
    EXPECT_TRUE(UserPaused.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 1);
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());
    EXPECT_TRUE(Form().states.acPauseChecked);
    EXPECT_TRUE(Form().states.acStop); // a paused render can be stopped
    Hold = false;
    const size_t taken = TakenSorted().size();
    PassTimerTick(doc); // no pass may start while paused
    StartPass(doc);
    EXPECT_EQ(RunState.DrawThreadsRunning.load(), 0);
    HeadlessMainLoop().RunPending();
    EXPECT_EQ(TakenSorted().size(), taken);

    acPauseExecute(doc); // the second press
    EXPECT_FALSE(UserPaused.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_TRUE(MainWindow().IdleTimerEnabled());
    EXPECT_EQ(Form().LastStatus(), "Rendering...");
    EXPECT_FALSE(Form().states.acPauseChecked);
    PassTimerTick(doc);
    ASSERT_TRUE(WaitIdle());
    EXPECT_GT(TakenSorted().size(), taken);
    EXPECT_GE(doc.State.PassCount.load(), 1);

    // Render while paused goes on as the second press does; with no pause
    // of the user's it is left to start a render
    PassTimerTick(doc);
    acPauseExecute(doc);
    ASSERT_TRUE(UserPaused.load());
    EXPECT_TRUE(ResumeUserPause(doc));
    EXPECT_FALSE(UserPaused.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_TRUE(MainWindow().IdleTimerEnabled());
    EXPECT_EQ(Form().LastStatus(), "Rendering...");
    EXPECT_FALSE(ResumeUserPause(doc));

    // Stop while paused lifts the pause and ends the render
    PassTimerTick(doc);
    acPauseExecute(doc);
    ASSERT_TRUE(UserPaused.load());
    acStopExecute(doc);
    EXPECT_FALSE(UserPaused.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    ASSERT_TRUE(WaitIdle());
    PassTimerTick(doc);
    EXPECT_EQ(Form().LastStatus(), "Ready");
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());

    // nothing rendering: Pause holds nothing
    acPauseExecute(doc);
    EXPECT_FALSE(UserPaused.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST(PassTexts, ElapsedTime)
{
    struct Case
    {
        uint32_t s;
        const char* text;
    };
    for (const Case& c : {Case{0, "0 sec"}, Case{1, "1 sec"}, Case{2, "2 secs"}, Case{59, "59 secs"},
                          Case{60, "1 min  0 sec"}, Case{61, "1 min  1 sec"}, Case{3599, "59 mins  59 secs"},
                          Case{3600, "1 hr  0 min  0 sec"}, Case{3725, "1 hr  2 mins  5 secs"},
                          Case{86399, "23 hrs  59 mins  59 secs"}}) {
        ASSERT_TRUE(FormatElapsed(c.s).has_value()) << c.s;
        EXPECT_EQ(*FormatElapsed(c.s), c.text) << c.s;
    }
    EXPECT_FALSE(FormatElapsed(86400).has_value());
}

// The countdown ends below 0 (every thread takes one position past the end):
// taken as it stands it showed more than 100 %; it counts as 0.
TEST(PassTexts, FrameProgressNeverPassesAHundredPercent)
{
    EXPECT_EQ(FrameProgressText(100, 100), "This frame: 0%");
    EXPECT_EQ(FrameProgressText(0, 100), "This frame: 100%");
    EXPECT_EQ(FrameProgressText(-8, 1), "This frame: 100%"); // 8 threads past a 1-pixel pass
    EXPECT_EQ(FrameProgressText(50, 200), "This frame: 75%");
    EXPECT_EQ(FrameProgressText(1, 8), "This frame: 88%"); // 12.5 rounds to even
    EXPECT_EQ(FrameProgressText(3, 8), "This frame: 62%"); // 37.5 rounds to even
}

} // namespace
} // namespace cx

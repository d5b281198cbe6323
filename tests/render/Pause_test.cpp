#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/StubIntegrator.h"
#include "tests/common/TestDocument.h"

using namespace cx;

namespace {

class PauseTest : public test_support::TDocumentTest
{

  protected:
    THeadlessMainWindow& Window() { return HeadlessMainWindow(); }
    test_support::TProcessStateScope processState_{doc};
};

} // namespace

TEST_F(PauseTest, IdlePauseOnlyCounts)
{
    RunState.PauseTick = 1234;
    PauseRender(doc, true, true);
    EXPECT_EQ(RunState.PauseDepth, 1);
    EXPECT_FALSE(doc.Session().Control.PauseRequested);
    EXPECT_FALSE(doc.Session().Control.InterruptPass);
    EXPECT_EQ(RunState.PauseTick, 1234u);
    EXPECT_FALSE(Window().IdleTimerEnabled());
    ResumeRender(doc);
    EXPECT_EQ(RunState.PauseDepth, 0);
    // a resume at depth 0 stays at 0 and still lifts the pause
    doc.Session().Control.PauseRequested = true;
    ResumeRender(doc);
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_FALSE(doc.Session().Control.PauseRequested);
}

TEST_F(PauseTest, NestedPausesLiftOnlyAtTheOutermostResume)
{
    TPassControl& control = doc.Session().Control;
    RunState.ContinueRendering = true;
    Window().SetIdleTimerEnabled(true);
    Window().SetStatusTimerEnabled(true);
    PauseRender(doc, true, true);
    EXPECT_TRUE(control.PauseRequested);
    EXPECT_TRUE(control.InterruptPass);
    EXPECT_FALSE(Window().IdleTimerEnabled());
    EXPECT_FALSE(Window().StatusTimerEnabled());
    EXPECT_NE(RunState.PauseTick, 0u);
    PauseRender(doc, false, true);
    EXPECT_EQ(RunState.PauseDepth, 2);
    ResumeRender(doc);
    // the outer holder is still changing data: nothing may render yet
    EXPECT_EQ(RunState.PauseDepth, 1);
    EXPECT_TRUE(control.PauseRequested);
    EXPECT_FALSE(Window().IdleTimerEnabled());
    EXPECT_FALSE(TryBeginRenderPass(4));
    EXPECT_EQ(RunState.DrawThreadsRunning, 0);
    ResumeRender(doc);
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_FALSE(control.PauseRequested);
    EXPECT_FALSE(control.InterruptPass);
    EXPECT_TRUE(Window().IdleTimerEnabled());
    EXPECT_TRUE(Window().StatusTimerEnabled());
    EXPECT_TRUE(TryBeginRenderPass(4));
    EXPECT_EQ(RunState.DrawThreadsRunning, 4);
}

TEST_F(PauseTest, RenderClockSkipsThePause)
{
    RunState.ContinueRendering = true;
    doc.State.PassCount = 3;
    // 5 s of rendering so far, across the wrap of the tick counter
    const uint32_t elapsed = 5000;
    Window().SetIdleTimerEnabled(true);
    const uint32_t set = GetTickCount32();
    RunState.RenderStartTick = set - elapsed;
    const uint32_t before = GetTickCount32();
    PauseRender(doc, false, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ResumeRender(doc);
    const uint32_t after = GetTickCount32();
    // The clock moves on by the time outside the pause only. The pause took
    // at least the 120 ms slept and at most all from before it to after it,
    // however long a busy machine kept this thread from running.
    const uint32_t shown = uint32_t(after - RunState.RenderStartTick);
    EXPECT_GE(shown + 2, elapsed + (before - set));
    EXPECT_LE(shown, elapsed + (after - set) - 120 + 2);
    EXPECT_EQ(RunState.PauseTick, 0u);

    // a pause that stopped nothing moves nothing
    Window().SetIdleTimerEnabled(false);
    const uint32_t start = RunState.RenderStartTick;
    PauseRender(doc, false, true);
    ResumeRender(doc);
    EXPECT_EQ(RunState.RenderStartTick, start);

    // before the first pass the clock starts again at 0
    doc.State.PassCount = 0;
    RunState.RenderStartTick = GetTickCount32() - 100000;
    PauseRender(doc, false, true);
    ResumeRender(doc);
    EXPECT_LT(uint32_t(GetTickCount32() - RunState.RenderStartTick), 30000u);
}

TEST_F(PauseTest, RepaintAfterResume)
{
    struct Case
    {
        bool preview, continuing, outerOpen;
        int32_t restart;
        int redraws, invalidations;
    };
    const Case cases[] = {
        {false, false, false, 1, 1, 0}, // stopped, change asks for a restart: render
        {false, false, true, 1, 0, 0},  // an outer pause still open: nothing yet
        {false, false, false, 0, 0, 0}, // nothing to restart
        {false, true, false, 1, 0, 0},  // continuing: the idle timer starts the pass
        {true, true, false, 0, 0, 1},   // the preview repaints on every resume
    };
    for (const Case& c : cases) {
        test_support::TProcessStateScope eachCase{doc};
        Window().SetPreviewVisible(c.preview);
        RunState.ContinueRendering = c.continuing;
        if (c.outerOpen) PauseRender(doc, false, true);
        PauseRender(doc, true, true);
        doc.State.RestartPending = c.restart;
        ResumeRender(doc);
        const auto rec = Window().Snapshot();
        EXPECT_EQ(rec.redraws, c.redraws) << c.preview << c.continuing << c.outerOpen << c.restart;
        EXPECT_EQ(rec.previewInvalidations, c.invalidations);
    }
}

// Draw threads read a pair of settings that the pausers change between pause
// and resume; a pass that saw a half-done change would see the pair differ.
// (Run under ThreadSanitizer: the protocol must give the ordering, not luck.)
TEST_F(PauseTest, ChangesAreNeverSeenHalfDoneByARunningPass)
{
    TPassControl& control = doc.Session().Control;
    // each pauser changes its own pair (two writers of one value would race
    // with each other, pause or not)
    struct Settings
    {
        int64_t a = 0, b = 0, c = 0, d = 0;
    };
    static Settings settings;
    settings = Settings{};
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0}, passes{0};
    const int threads = 4;
    RunState.ContinueRendering = true;
    Window().SetIdleTimerEnabled(true);

    // The pass controller: starts a pass of draw threads whenever the idle
    // timer is on and none runs; each thread ends itself (counting down).
    std::thread controller([&] {
        std::vector<std::thread> pass;
        while (!done) {
            if (Window().IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0) {
                for (auto& t : pass)
                    t.join();
                pass.clear();
                if (!TryBeginRenderPass(threads)) {
                    std::this_thread::yield();
                    continue;
                }
                passes++;
                for (int i = 0; i < threads; ++i)
                    pass.emplace_back([&] {
                        for (int px = 0; px < 20000; ++px) {
                            if (control.PauseRequested.load(std::memory_order_relaxed) ||
                                control.InterruptPass.load(std::memory_order_relaxed))
                                break;
                            if (settings.a != settings.b || settings.c != settings.d) torn++;
                        }
                        RunState.DrawThreadsRunning.fetch_sub(1, std::memory_order_release);
                    });
            }
            std::this_thread::yield();
        }
        for (auto& t : pass)
            t.join();
    });

    // a background pauser and a nested "editor" pause inside it
    // both pausers go on until passes ran between their pauses (bounded)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto more = [&](int k) {
        return (k <= 200 || passes.load() < 20) && std::chrono::steady_clock::now() < deadline;
    };
    std::thread background([&] {
        for (int k = 1; more(k); ++k) {
            {
                PauseGuard outer(doc, true, false);
                settings.a = k;
                {
                    PauseGuard inner(doc, true, false);
                    settings.b = k;
                }
                std::this_thread::yield();
                settings.a = k + 1000000;
                settings.b = k + 1000000;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int k = 1; more(k); ++k) {
        PauseRender(doc, false, false);
        settings.c = -k;
        std::this_thread::yield();
        settings.d = -k;
        ResumeRender(doc);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    background.join();
    done = true;
    controller.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_GT(passes.load(), 0);
}

TEST_F(PauseTest, GuardResumesOnceOnEveryExit)
{
    RunState.ContinueRendering = true;
    Window().SetIdleTimerEnabled(true);
    {
        PauseGuard guard(doc, true, true);
        EXPECT_EQ(RunState.PauseDepth, 1);
        guard.Resume();
        EXPECT_EQ(RunState.PauseDepth, 0);
        EXPECT_TRUE(Window().IdleTimerEnabled());
        guard.Resume(); // a second resume must not close someone else's pause
        PauseRender(doc, false, true);
    }
    // the guard's end did not close the foreign pause either
    EXPECT_EQ(RunState.PauseDepth, 1);
    ResumeRender(doc);
    EXPECT_EQ(RunState.PauseDepth, 0);

    try {
        PauseGuard guard(doc, true, true);
        throw std::runtime_error("picture did not load");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_TRUE(Window().IdleTimerEnabled());
}

TEST_F(PauseTest, HandedOverPauseStaysOpenUntilTheReceivingThreadResumes)
{
    RunState.ContinueRendering = true;
    Window().SetIdleTimerEnabled(true);
    std::atomic<bool> go{false};
    std::atomic<int32_t> depthSeenByJob{-1};
    std::thread job;
    {
        PauseGuard guard(doc, true, true);
        TPauseHandOver pause = guard.HandOver();
        EXPECT_FALSE(guard.Held());
        EXPECT_TRUE(pause.Held());
        job = std::thread([&go, &depthSeenByJob, pause = std::move(pause)]() mutable {
            while (!go.load())
                std::this_thread::yield();
            depthSeenByJob = RunState.PauseDepth.load();
            pause.Resume();
        });
    }
    // the holder's scope ended, the job still holds the pause
    EXPECT_EQ(RunState.PauseDepth, 1);
    EXPECT_FALSE(Window().IdleTimerEnabled());
    go = true;
    job.join();
    EXPECT_EQ(depthSeenByJob.load(), 1);
    EXPECT_EQ(RunState.PauseDepth, 0);
    EXPECT_TRUE(Window().IdleTimerEnabled());
}

TEST_F(PauseTest, DroppedOrReplacedHandOverResumes)
{
    {
        PauseGuard guard(doc, true, true);
        TPauseHandOver dropped = guard.HandOver();
    }
    EXPECT_EQ(RunState.PauseDepth, 0);

    PauseGuard first(doc, true, true);
    PauseGuard second(doc, true, true);
    TPauseHandOver slot = first.HandOver();
    EXPECT_EQ(RunState.PauseDepth, 2);
    slot = second.HandOver(); // the first pause ends when its slot is reused
    EXPECT_EQ(RunState.PauseDepth, 1);
    TPauseHandOver moved = std::move(slot);
    EXPECT_FALSE(slot.Held());
    moved.Resume();
    EXPECT_EQ(RunState.PauseDepth, 0);
    // a guard moved into a vector still resumes once
    {
        std::vector<PauseGuard> held;
        held.emplace_back(doc, true, true);
        held.push_back(PauseGuard(doc, true, true));
        EXPECT_EQ(RunState.PauseDepth, 2);
    }
    EXPECT_EQ(RunState.PauseDepth, 0);
}

// A pause stops the render of the document it was taken for: its control is
// raised, and the resume that closes the pause (by the guard, or by whoever
// received it) lowers that same control; another document's render is not
// touched.
TEST_F(PauseTest, APauseRaisesAndLowersTheControlOfItsOwnDocument)
{
    const std::unique_ptr<TDocument> other = MakeDocument();
    TPassControl& paused = other->Session().Control;
    TPassControl& program = doc.Session().Control;
    RunState.ContinueRendering = true;
    Window().SetIdleTimerEnabled(true);

    PauseRender(*other, true, true);
    EXPECT_TRUE(paused.PauseRequested);
    EXPECT_TRUE(paused.InterruptPass);
    EXPECT_FALSE(program.PauseRequested);
    program.PauseRequested = true; // the program's own, raised meanwhile, stays
    ResumeRender(*other);
    EXPECT_FALSE(paused.PauseRequested);
    EXPECT_TRUE(program.PauseRequested);
    program.PauseRequested = false;

    TPauseHandOver handed;
    {
        PauseGuard guard(*other, true, true);
        handed = guard.HandOver();
    }
    EXPECT_TRUE(paused.PauseRequested);
    std::thread([pause = std::move(handed)]() mutable { pause.Resume(); }).join();
    EXPECT_FALSE(paused.PauseRequested);
    EXPECT_FALSE(paused.InterruptPass);
    EXPECT_FALSE(program.PauseRequested);
    EXPECT_EQ(RunState.PauseDepth, 0);
}

namespace {

std::atomic<int32_t> SamplesTaken{0};

TVec4 CountedSample(const TPassInputs&, TThreadContext&, bool)
{
    ++SamplesTaken;
    return TVec4{1, 1, 1, 0};
}

// A Force Stop, or the memory monitor's stop on the worker's thread, while
// the main thread starts a pass (it shoots the pass's light sub-paths then):
// another thread raises the stop and abort flags.
// (The test's document's session's control: the pass start is handed it to
// read only.)
TPassControl* StoppedControl = nullptr;

void AbortWhileThePassStarts(const TPassInputs&, const TPassControl&, uint32_t)
{
    std::thread([] {
        StoppedControl->StopRequested = true;
        StoppedControl->AbortRequested = true;
    }).join();
}

} // namespace

// The pass start lowers the stops once, before the light sub-paths are shot:
// an abort raised after that (which cuts the light sub-paths short) reaches
// the pass, and is not lowered again when its draw threads start: the pass
// is abandoned and samples nothing.
TEST_F(PauseTest, AnAbortWhileAPassStartsAbandonsThePass)
{
    InstallHeadlessApp(doc);
    StoppedControl = &doc.Session().Control;
    test_support::UseStubIntegrator(doc, &CountedSample, &AbortWhileThePassStarts);
    InstallPassGate(&test_support::OpenPassGate());
    RunState.MaxThreads = 2;
    UpdateViewGeometry(doc.Camera, 16, 16);
    SamplesTaken = 0;
    StartRenderPass(doc);
    EXPECT_TRUE(HeadlessMainLoop().RunUntil(
        [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    EXPECT_EQ(SamplesTaken.load(), 0);
    // the pass's end lowers them for the next one
    EXPECT_FALSE(doc.Session().Control.AbortRequested);
    StopRenderingAndWait(doc);
    test_support::UseEngineIntegrator(doc);
    InstallPassGate(nullptr);
    StoppedControl = nullptr;
}

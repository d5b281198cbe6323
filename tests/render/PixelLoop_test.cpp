// The draw threads' pixel loop: every pixel once per pass, on one and on
// many threads, in a session of the test's own whose integrator is a sample
// function of the test in place of the path tracer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "control/PassValue.h"
#include "render/FilmLimits.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "scene/Global.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

std::atomic<int32_t> gCalls{0};
std::atomic<int32_t> gAbortAfter{-1};
std::atomic<int32_t> gNanPixel{-1};
// The session of the running test, and the sample its passes take.
TRenderSession* gSession = nullptr;
TSampleFunction gSample = nullptr;

TIntegrator TestIntegrator(const TRenderSettingsValue&)
{
    return TIntegrator{gSample, nullptr};
}

// The pixel's own index as its colour, so sums tell which pixel was sampled.
TVec4 IndexSample(const TPassInputs&, TThreadContext& ctx, bool camera)
{
    const int32_t n = gCalls.fetch_add(1) + 1;
    if (gAbortAfter.load() > 0 && n >= gAbortAfter.load()) gSession->Control.AbortRequested = true;
    if (ctx.PixelIndex == gNanPixel.load()) return TVec4{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    EXPECT_TRUE(camera);
    EXPECT_TRUE(ctx.PrimaryRay);
    EXPECT_EQ(ctx.Alpha, 1.0f);
    return TVec4{static_cast<float>(ctx.PixelIndex), 1.0f, -1.0f, 0.25f};
}

class PixelLoopTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        gCalls = 0;
        gAbortAfter = -1;
        gNanPixel = -1;
        gSession = &session;
        gSample = &IndexSample;
        session.IntegratorFor = &TestIntegrator;
        doc.Settings.RenderSelection = false;
    }
    void TearDown() override
    {
        gSession = nullptr;
        doc.Settings.RenderSelection = false;
    }

    void Size(int32_t w, int32_t h, int32_t threads, bool shuffle)
    {
        W = w;
        H = h;
        const int32_t n = w * h;
        session.Film.AccumBuffer.assign(n, TVec4{});
        session.Film.SampleCounts.assign(n, 0);
        session.Film.RowBuffer.assign(h, std::vector<TVec4>(w));
        session.Film.PixelOrder.resize(n);
        std::iota(session.Film.PixelOrder.begin(), session.Film.PixelOrder.end(), 0);
        if (shuffle)
            std::shuffle(session.Film.PixelOrder.begin(), session.Film.PixelOrder.end(), std::mt19937(7));
        session.Film.DisplayImage = TXKTSingleImage(w, h);
        Threads = threads;
        session.CreateThreads(threads, 1234);
    }

    void Pass(bool developOnly = false)
    {
        TPassInputs in = TakePassInputs(doc, scene, session);
        session.RunPass(in, Threads, developOnly, 0);
    }

    // A pass whose draw threads start after `started` ran (it raises what
    // the pass must find raised: the pass start lowers the stops).
    template <class F> void PassAfter(F&& started)
    {
        TPassInputs in = TakePassInputs(doc, scene, session);
        session.BeginPass(in, false, 0);
        started();
        std::vector<std::thread> pool;
        for (int32_t i = 0; i < Threads; ++i)
            pool.emplace_back([this, i, &in] { session.DrawThread(in, i); });
        for (auto& t : pool)
            t.join();
    }

    int32_t W = 0, H = 0, Threads = 1;
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
};

TEST_F(PixelLoopTest, EveryPixelOncePerPassOnOneAndManyThreads)
{
    for (int32_t threads : {1, 8}) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{128, 96}}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << w << "x" << h);
            Size(w, h, threads, threads > 1);
            gCalls = 0;
            const int32_t passes = 3;
            for (int32_t pass = 0; pass < passes; ++pass)
                Pass();
            EXPECT_EQ(gCalls.load(), passes * w * h);
            EXPECT_LT(session.Film.PixelCountdown.load(), 0);
            for (int32_t p = 0; p < w * h; ++p) {
                ASSERT_EQ(session.Film.SampleCounts[p], passes) << p;
                ASSERT_EQ(session.Film.AccumBuffer[p].x, static_cast<float>(passes * p)) << p;
                ASSERT_EQ(session.Film.AccumBuffer[p].y, static_cast<float>(passes)) << p;
                ASSERT_EQ(session.Film.AccumBuffer[p].z, 0.0f) << "negative lanes count as 0";
                ASSERT_EQ(session.Film.AccumBuffer[p].w, 0.25f * passes) << p;
            }
            // each pixel is developed from its own sum at once
            const TDevelopParams dev = CurrentDevelopParams(doc);
            for (int32_t p = 0; p < w * h; p += 7)
                ASSERT_EQ(session.Film.DisplayImage.GetPixel32(p % w, p / w),
                          DevelopPixel(dev, session.Film.AccumBuffer[p], session.Film.SampleCounts[p]))
                    << p;
        }
    }
}

std::vector<int32_t> gTaken;
TVec4 RecordOrder(const TPassInputs&, TThreadContext& ctx, bool)
{
    gTaken.push_back(ctx.PixelIndex);
    return TVec4{static_cast<float>(ctx.PixelIndex), 0, 0, 0};
}

TEST_F(PixelLoopTest, OneThreadTakesPositionsFromTheLastDownAndFirstSampleReplaces)
{
    Size(4, 3, 1, false);
    gTaken.clear();
    gSample = &RecordOrder;
    // a sum left from before (count 0) is replaced by the first sample
    session.Film.AccumBuffer.assign(12, TVec4{100, 100, 100, 100});
    Pass();
    ASSERT_EQ(gTaken.size(), 12u);
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(gTaken[i], 11 - i);
    for (int32_t p = 0; p < 12; ++p) {
        EXPECT_EQ(session.Film.AccumBuffer[p].x, static_cast<float>(p));
        EXPECT_EQ(session.Film.SampleCounts[p], 1);
    }
}

TEST_F(PixelLoopTest, AbortLeavesUntakenPixelsAndDropsTheCutSample)
{
    Size(16, 16, 1, false);
    Pass();
    gCalls = 0;
    gAbortAfter = 50; // the 50th sample of the second pass sees the abort
    Pass();
    int32_t twice = 0, once = 0;
    for (int32_t p = 0; p < 256; ++p) {
        if (session.Film.SampleCounts[p] == 2) {
            ++twice;
            EXPECT_EQ(session.Film.AccumBuffer[p].x, 2.0f * p);
        } else {
            ++once;
            EXPECT_EQ(session.Film.SampleCounts[p], 1);
            EXPECT_EQ(session.Film.AccumBuffer[p].x, static_cast<float>(p));
        }
    }
    // 49 full samples were added; the one cut short by the abort was not
    EXPECT_EQ(twice, 49);
    EXPECT_EQ(once, 256 - 49);
}

// A pass develops its pixels when its samples are in; one cut short develops
// exactly the pixels it sampled, and the others keep what the picture showed.
TEST_F(PixelLoopTest, PicturesOfFullAndCutShortPasses)
{
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        Size(40, 30, threads, threads > 1);
        Pass();
        const TDevelopParams dev = CurrentDevelopParams(doc);
        for (int32_t p = 0; p < 1200; ++p)
            ASSERT_EQ(session.Film.DisplayImage.GetPixel32(p % 40, p / 40),
                      DevelopPixel(dev, session.Film.AccumBuffer[p], session.Film.SampleCounts[p]))
                << p;

        // marks in the picture: a cut-short pass replaces only those it sampled
        for (int32_t p = 0; p < 1200; ++p)
            session.Film.DisplayImage.SetPixel32(p % 40, p / 40, 0x12345678u);
        gCalls = 0;
        gAbortAfter = 300;
        Pass();
        gAbortAfter = -1;
        session.Control.AbortRequested = false;
        int32_t sampled = 0;
        for (int32_t p = 0; p < 1200; ++p) {
            const uint32_t shown = session.Film.DisplayImage.GetPixel32(p % 40, p / 40);
            if (session.Film.SampleCounts[p] == 2) {
                ++sampled;
                ASSERT_EQ(shown, DevelopPixel(dev, session.Film.AccumBuffer[p], 2)) << p;
            } else {
                ASSERT_EQ(session.Film.SampleCounts[p], 1) << p;
                ASSERT_EQ(shown, 0x12345678u) << p;
            }
        }
        EXPECT_GE(sampled, 299 - threads);
        EXPECT_LT(sampled, 300);

        // the picture while a pass runs is developed from the sums as they stand
        std::vector<uint32_t> now(45 * 30);
        DevelopCurrentPicture(session.Film, CurrentDevelopParams(doc), now.data(), 45, 30);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 45; ++x)
                ASSERT_EQ(now[static_cast<size_t>(y) * 45 + x],
                          x < 40 ? DevelopPixel(dev, session.Film.AccumBuffer[y * 40 + x],
                                                session.Film.SampleCounts[y * 40 + x])
                                 : 0u);
    }
}

// One NaN or infinite sample added to a pixel's sum spoils that pixel for the
// rest of the render; it is dropped and counted instead.
TEST_F(PixelLoopTest, NonFiniteSampleIsDroppedAndCounted)
{
    Size(8, 8, 4, true);
    gNanPixel = 13;
    Pass();
    Pass();
    EXPECT_EQ(session.Film.DroppedSamples.load(), 2u);
    EXPECT_EQ(session.Film.SampleCounts[13], 0);
    EXPECT_TRUE(std::isfinite(session.Film.AccumBuffer[13].x));
    EXPECT_EQ(session.Film.DisplayImage.GetPixel32(13 % 8, 13 / 8), 0xFF000000u);
    EXPECT_EQ(session.Film.SampleCounts[12], 2);
}

// A pixel that counts the most samples a count holds (loaded render data or
// a slave's samples may have filled it) overflowed its count on the next
// pass. It takes no more; and a lane above what a sample carries counts as
// that, so that no sum of any number of samples becomes infinite.
TEST_F(PixelLoopTest, AFullPixelTakesNoMoreAndNoSumBecomesInfinite)
{
    Size(2, 1, 1, false);
    gSample = [](const TPassInputs&, TThreadContext&, bool) {
        return TVec4{3e38f, 1, 2 * MaxSampleValue, 0};
    };
    session.Film.SampleCounts[0] = MaxPixelSamples - 1;
    session.Film.AccumBuffer[0] = TVec4{5, 5, 5, 5};
    for (int pass = 0; pass < 3; ++pass)
        Pass();
    const TFilm& film = session.Film;
    EXPECT_EQ(film.SampleCounts[0], MaxPixelSamples);
    EXPECT_EQ(film.AccumBuffer[0].x, 5 + MaxSampleValue); // the one sample it took
    EXPECT_EQ(film.AccumBuffer[0].y, 6.0f);
    EXPECT_EQ(film.SampleCounts[1], 3);
    EXPECT_EQ(film.AccumBuffer[1].x, 3 * MaxSampleValue);
    EXPECT_EQ(film.AccumBuffer[1].z, 3 * MaxSampleValue);
    EXPECT_EQ(film.DroppedSamples.load(), 0u);
}

TEST_F(PixelLoopTest, PixelsOutsideTheRegionGetBlackSamples)
{
    Size(10, 10, 2, true);
    doc.Settings.RenderSelection = true;
    doc.Settings.RecLeft = 2;
    doc.Settings.RecRight = 4;
    doc.Settings.RecTop = 3;
    doc.Settings.RecBottom = 5;
    Pass();
    EXPECT_EQ(gCalls.load(), 9);
    for (int32_t p = 0; p < 100; ++p) {
        const int32_t x = p % 10, y = p / 10;
        const bool inside = x >= 2 && x <= 4 && y >= 3 && y <= 5;
        EXPECT_EQ(session.Film.SampleCounts[p], 1);
        EXPECT_EQ(session.Film.AccumBuffer[p].x, inside ? static_cast<float>(p) : 0.0f);
        if (!inside) {
            EXPECT_EQ(session.Film.DisplayImage.GetPixel32(x, y), 0xFF000000u);
        }
    }
}

TEST_F(PixelLoopTest, DevelopOnlyPassRedevelopsWithoutTracing)
{
    Size(20, 10, 3, true);
    Pass();
    const std::vector<TVec4> sums = session.Film.AccumBuffer;
    session.Film.DisplayImage = TXKTSingleImage(20, 10);
    gCalls = 0;
    doc.Settings.Exposure = 0.5f;
    Pass(true);
    EXPECT_EQ(gCalls.load(), 0);
    const TDevelopParams dev = CurrentDevelopParams(doc);
    for (int32_t p = 0; p < 200; ++p) {
        EXPECT_EQ(session.Film.SampleCounts[p], 1);
        EXPECT_EQ(session.Film.AccumBuffer[p].x, sums[p].x);
        EXPECT_EQ(session.Film.DisplayImage.GetPixel32(p % 20, p / 20),
                  DevelopPixel(dev, session.Film.AccumBuffer[p], 1));
    }
    doc.Settings.Exposure = 0.0f;

    // a newer re-development waiting stops the develop-only pass at once
    session.Film.DisplayImage = TXKTSingleImage(20, 10);
    session.Control.RedevelopRequests = 1;
    Pass(true);
    for (int32_t p = 0; p < 200; ++p)
        EXPECT_EQ(session.Film.DisplayImage.GetPixel32(p % 20, p / 20), 0u);
    session.Control.RedevelopRequests = 0;
}

// The picture may differ in size from the buffers (a resize between passes):
// each pixel lands at its own column and row, and nothing outside the
// picture is written.
TEST_F(PixelLoopTest, PictureOfAnotherSizeGetsEachPixelAtItsPlace)
{
    for (auto [iw, ih] : {std::pair{7, 5}, std::pair{15, 9}, std::pair{12, 5}, std::pair{12, 12}}) {
        SCOPED_TRACE(::testing::Message() << "picture " << iw << "x" << ih);
        Size(12, 8, 2, true);
        session.Film.DisplayImage = TXKTSingleImage(iw, ih);
        Pass();
        const TDevelopParams dev = CurrentDevelopParams(doc);
        for (int32_t y = 0; y < ih; ++y)
            for (int32_t x = 0; x < iw; ++x) {
                const uint32_t expected = x < 12 && y < 8
                                              ? DevelopPixel(dev, session.Film.AccumBuffer[y * 12 + x],
                                                             session.Film.SampleCounts[y * 12 + x])
                                              : 0u;
                ASSERT_EQ(session.Film.DisplayImage.GetPixel32(x, y), expected) << x << "," << y;
            }
    }
}

TVec4 ThrowOnPixel13(const TPassInputs&, TThreadContext& ctx, bool)
{
    if (ctx.PixelIndex == 13) throw std::runtime_error("sample failed");
    return TVec4{1, 1, 1, 0};
}

// A sample that throws ends its draw thread (the thread's body catches it);
// the others finish the pass and develop what they sampled, nobody waits
// for ever, and the next pass runs normally.
TEST_F(PixelLoopTest, ASampleThatThrowsEndsOnlyItsThread)
{
    Size(16, 16, 4, true);
    gSample = &ThrowOnPixel13;
    std::atomic<int32_t> thrown{0};
    std::vector<std::thread> pool;
    TPassInputs in = TakePassInputs(doc, scene, session);
    session.BeginPass(in, false, 0);
    for (int32_t i = 0; i < 4; ++i)
        pool.emplace_back([this, i, &thrown, &in] {
            try {
                session.DrawThread(in, i);
            } catch (const std::runtime_error&) {
                ++thrown;
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(session.Film.SampleCounts[13], 0);
    const TDevelopParams dev = CurrentDevelopParams(doc);
    int32_t sampled = 0;
    for (int32_t p = 0; p < 256; ++p)
        if (session.Film.SampleCounts[p] == 1) {
            ++sampled;
            ASSERT_EQ(session.Film.DisplayImage.GetPixel32(p % 16, p / 16),
                      DevelopPixel(dev, session.Film.AccumBuffer[p], 1))
                << p;
        }
    EXPECT_GE(sampled, 256 - kPixelChunk);

    gSample = &IndexSample;
    Pass();
    for (int32_t p = 0; p < 256; ++p)
        ASSERT_EQ(session.Film.DisplayImage.GetPixel32(p % 16, p / 16),
                  DevelopPixel(dev, session.Film.AccumBuffer[p], session.Film.SampleCounts[p]))
            << p;
}

TEST_F(PixelLoopTest, PauseOrInterruptStopsThePassAtOnce)
{
    Size(6, 6, 2, true);
    PassAfter([this] { session.Control.PauseRequested = true; });
    EXPECT_EQ(gCalls.load(), 0);
    PassAfter([this] { session.Control.InterruptPass = true; });
    EXPECT_EQ(gCalls.load(), 0);
    for (int32_t p = 0; p < 36; ++p)
        EXPECT_EQ(session.Film.SampleCounts[p], 0);
    // the next pass start lowers them
    Pass();
    EXPECT_EQ(gCalls.load(), 36);
}

} // namespace
} // namespace cx

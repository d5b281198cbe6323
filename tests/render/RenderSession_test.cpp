// A render session owns what its passes write and what stops them: its
// passes start the one way, and two sessions render side by side without
// touching each other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "SampleCases.h"
#include "control/PassValue.h"
#include "render/LightPaths.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

TEST(RenderSession, EveryThreadGetsAGeneratorOfItsOwn)
{
    TRenderSession session;
    session.CreateThreads(2, 1000);
    session.Threads[1].PixelIndex = 77;
    // generators made within the same millisecond still differ
    session.CreateThreads(4, 1000);
    ASSERT_EQ(session.Threads.size(), 4u);
    EXPECT_EQ(session.Threads[1].PixelIndex, 77); // kept entries keep their fields
    std::set<uint32_t> first;
    std::set<const TThreadRandom*> generators;
    for (auto& c : session.Threads) {
        ASSERT_NE(c.Random, nullptr);
        generators.insert(c.Random);
        first.insert(c.Random->NextUInt32());
    }
    EXPECT_EQ(generators.size(), 4u);
    EXPECT_EQ(first.size(), 4u);
    std::set<uint32_t> seeds;
    for (int i = 0; i < 64; ++i)
        seeds.insert(ThreadSeed(5, i));
    EXPECT_EQ(seeds.size(), 64u);
    session.FreeThreads();
    EXPECT_TRUE(session.Threads.empty());
}

// What the pass start of a tracing pass noted.
struct TStartSeen
{
    int passes = 0;
    uint32_t seed = 0;
    bool stopsLowered = false;
    const TLightVertices* vertices = nullptr;
};
TStartSeen gSeen;
TVec4 OneSample(const TPassInputs&, TThreadContext&, bool)
{
    return TVec4{1, 0, 0, 0};
}
void NoteStart(const TPassInputs& in, const TPassControl& control, uint32_t seed)
{
    ++gSeen.passes;
    gSeen.seed = seed;
    gSeen.stopsLowered = !control.StopRequested && !control.AbortRequested && !control.PassStopping();
    gSeen.vertices = in.LightVertices;
}
TIntegrator NotingIntegrator(const TRenderSettingsValue&)
{
    return TIntegrator{&OneSample, &NoteStart};
}

// The pass start lowers the stops (not a waiting re-development), gives the
// value the session's light vertices, makes the integrator from the pass's
// settings (a develop-only pass has none and shoots nothing) and sets the
// countdown to the order's length.
TEST(RenderSession, ThePassStartMakesTheIntegratorAndSetsThePassUp)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    test_support::TProcessStateScope processState{doc};
    TScene scene;
    TRenderSession session;
    session.IntegratorFor = &NotingIntegrator;
    session.Film.PixelOrder.assign(12, 0);
    gSeen = {};

    TPassInputs in = TakePassInputs(doc, scene, session);
    session.Control.StopRequested = true;
    session.Control.AbortRequested = true;
    session.Control.PauseRequested = true;
    session.Control.InterruptPass = true;
    session.Control.RedevelopRequests = 2;
    session.BeginPass(in, false, 4321);
    EXPECT_EQ(gSeen.passes, 1);
    EXPECT_EQ(gSeen.seed, 4321u);
    EXPECT_TRUE(gSeen.stopsLowered);
    EXPECT_EQ(gSeen.vertices, &session.LightVertices);
    EXPECT_EQ(session.Control.RedevelopRequests.load(), 2);
    EXPECT_EQ(in.Integrator.Sample, &OneSample);
    EXPECT_FALSE(in.DevelopOnly);
    EXPECT_EQ(session.Film.PixelCountdown.load(), 12);

    session.BeginPass(in, true, 1);
    EXPECT_EQ(gSeen.passes, 1) << "a develop-only pass shoots no light sub-paths";
    EXPECT_TRUE(in.DevelopOnly);
    EXPECT_EQ(in.Integrator.Sample, nullptr);

    // the engine's own choice by the settings
    doc.Settings.FasterShadows = true;
    EXPECT_EQ(ChooseIntegrator(TakePassInputs(doc, scene, session).Settings).ShootLightPaths,
              &ShootLightPathsSeeded);
    EXPECT_NE(ChooseIntegrator(TakePassInputs(doc, scene, session).Settings).Sample, &PathRadiance);
    doc.Settings.FasterShadows = false;
    EXPECT_EQ(ChooseIntegrator(TakePassInputs(doc, scene, session).Settings).Sample, &PathRadiance);
}

// A session's film sized for w x h, row by row, on one draw thread.
void SizeFilm(TRenderSession& session, int32_t w, int32_t h)
{
    TFilm& film = session.Film;
    const size_t n = size_t(w) * size_t(h);
    film.AccumBuffer.assign(n, TVec4{});
    film.SampleCounts.assign(n, 0);
    film.RowBuffer.assign(size_t(h), std::vector<TVec4>(size_t(w)));
    film.PixelOrder.resize(n);
    for (size_t i = 0; i < n; ++i)
        film.PixelOrder[i] = int32_t(i);
    film.DisplayImage = TXKTSingleImage(w, h);
    session.CreateThreads(1, 99);
}

// Passes of the session over the scene, on one thread, their light
// sub-paths drawn from fixed seeds.
void RenderPasses(TDocument& doc, TRenderSession& session, const TScene& scene, int32_t passes)
{
    for (int32_t pass = 0; pass < passes; ++pass) {
        TPassInputs in = TakePassInputs(doc, scene, session);
        session.RunPass(in, 1, false, ThreadSeed(7, pass));
    }
}

// The engine keeps nothing of its own between passes: two sessions over one
// scene render at the same time exactly what one renders alone, and an abort
// in one stops that one only.
TEST(RenderSession, TwoSessionsRenderSideBySide)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    test_support::TProcessStateScope processState{doc};
    const testing::TSampleCase* dressed = nullptr;
    for (const testing::TSampleCase& c : testing::SampleCases())
        if (std::string(c.name) == "DressedGrainFree") dressed = &c;
    ASSERT_NE(dressed, nullptr);
    TScene scene;
    TRenderSession alone;
    testing::SetUpSampleCase(doc, scene, alone, *dressed);
    if (HasFatalFailure()) return;
    UpdateViewGeometry(doc.Camera, 24, 16);
    SizeFilm(alone, 24, 16);
    RenderPasses(doc, alone, scene, 2);
    const uint64_t expected = testing::FilmHash(alone.Film);

    TRenderSession a, b, stopped;
    for (TRenderSession* s : {&a, &b, &stopped}) {
        s->Rays.SetKernelConfig("isa=sse2");
        ASSERT_TRUE(s->BuildRayScene(scene));
        SizeFilm(*s, 24, 16);
    }
    // an integrator that aborts its own session at its first sample
    static TRenderSession* toStop;
    toStop = &stopped;
    stopped.IntegratorFor = [](const TRenderSettingsValue& settings) {
        TIntegrator i = ChooseIntegrator(settings);
        i.Sample = [](const TPassInputs&, TThreadContext&, bool) {
            toStop->Control.AbortRequested = true;
            return TVec4{};
        };
        return i;
    };
    std::thread ta([&] { RenderPasses(doc, a, scene, 2); });
    std::thread tb([&] { RenderPasses(doc, b, scene, 2); });
    std::thread ts([&] { RenderPasses(doc, stopped, scene, 1); });
    ta.join();
    tb.join();
    ts.join();
    EXPECT_EQ(testing::FilmHash(a.Film), expected);
    EXPECT_EQ(testing::FilmHash(b.Film), expected);
    int32_t sampled = 0;
    for (int32_t c : stopped.Film.SampleCounts)
        sampled += c;
    EXPECT_EQ(sampled, 0) << "the aborted pass added nothing";
}

} // namespace
} // namespace cx

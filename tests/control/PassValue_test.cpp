// A pass reads one value of the settings, taken when it starts: a setting
// changed while a pass runs reaches the next pass and never the running one.
// The passes run through the program's pass controller and the engine's own
// pixel loop and integrator; the draw thread of the first pass is held before
// its first sample while the setting changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "control/HeadlessWindow.h"
#include "control/Illumination.h"
#include "control/MainThread.h"
#include "control/ModelSettings.h"
#include "control/PassValue.h"
#include "control/RenderPass.h"
#include "render/Integrator.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

std::atomic<bool> HoldFirstPixel{false};
std::atomic<int> HeldThreads{0};
// The bounce limits the last sample was given.
std::atomic<int32_t> SampledReflectDepth{0};
std::atomic<int32_t> SampledRefractDepth{0};

// The engine's sample, held before the first one while asked to.
TVec4 HeldSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    if (HoldFirstPixel) {
        ++HeldThreads;
        while (HoldFirstPixel)
            HoldFirstPixel.wait(true);
    }
    SampledReflectDepth = in.Settings.MaxReflectDepth;
    SampledRefractDepth = in.Settings.MaxRefractDepth;
    return ChooseIntegrator(in.Settings).Sample(in, ctx, cameraSample);
}

TIntegrator HeldIntegrator(const TRenderSettingsValue& settings)
{
    TIntegrator integrator = ChooseIntegrator(settings);
    integrator.Sample = &HeldSample;
    return integrator;
}

class PassValue : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        InstallPassGate(&test_support::OpenPassGate());
        doc.Session().IntegratorFor = &HeldIntegrator;
        HoldFirstPixel = false;
        HeldThreads = 0;
        RunState.MaxThreads = 1;
        CreateThreadContextsSeeded(doc, 1, 7);
        UpdateViewGeometry(doc.Camera, 4, 3);
        // Without a scene every camera ray leaves it, upwards, and meets a
        // uniform environment picture: each sample is its colour times the
        // environment's intensity, to the bit.
        doc.State.HoldPreviewRedraw = true; // no pass yet
        SetCamera(doc, Vec3(0, 0, 0), Vec3(-90, 0, 0));
        doc.State.HoldPreviewRedraw = false;
        doc.Settings.IlluminationFlags = IllumEnv;
        doc.Scene.Environment.Map = TXKTSingleImage(2, 1, TImageFormat::A32R32G32B32F);
        for (int x = 0; x < 2; ++x)
            doc.Scene.Environment.Map.SetPixelFP(x, 0, TColorFPRec{0.125f, 0.25f, 0.5f, 1});
        doc.Scene.Environment.Map.UpdateSize();
        doc.Scene.Environment.Type = 0;
        doc.Scene.Environment.GammaCorrected = true;
        doc.Settings.EnvMapIntensity = 1.0f;
    }
    void TearDown() override
    {
        HoldFirstPixel = false;
        HoldFirstPixel.notify_all();
        StopRenderingAndWait(doc);
        doc.Session().IntegratorFor = &ChooseIntegrator;
        InstallPassGate(nullptr);
        FreeThreadContexts(doc);
        doc.Scene.Environment.Map = TXKTSingleImage();
    }
    // Draw threads run at idle priority: on a busy machine they may wait long
    // for a processor.
    static constexpr std::chrono::milliseconds kPatience{120000};
    static bool WaitIdle()
    {
        return HeadlessMainLoop().RunUntil(
            [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }, kPatience);
    }
    // Every pixel's sum and count, and what it shows developed with p.
    void ExpectEveryPixel(const TVec4& sum, int32_t count, const TDevelopParams& p)
    {
        const TFilm& film = doc.Session().Film;
        ASSERT_EQ(film.AccumBuffer.size(), 12u);
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(film.SampleCounts[i], count) << i;
            EXPECT_EQ(film.AccumBuffer[i], sum) << i;
            EXPECT_EQ(film.DisplayImage.GetPixel32(i % 4, i / 4), DevelopPixel(p, sum, count)) << i;
        }
    }

    test_support::TProcessStateScope state_{doc};
};

TEST_F(PassValue, ASettingChangedDuringAPassReachesOnlyTheNextPass)
{
    TVec3 up;
    CameraRayDirection(doc, up, 2, 1.5f, false);
    ASSERT_GT(up.y, 0.9f) << "the camera looks up";
    const TVec4 colour = Vec4(0.5f, 0.25f, 0.125f, 1.0f);
    const TDevelopParams before = CurrentDevelopParams(doc);

    // the first pass starts and its draw thread is held before any pixel
    HoldFirstPixel = true;
    StartPass(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return HeldThreads == 1; }, kPatience));
    // meanwhile an editor doubles the environment's light and changes the
    // development
    doc.Settings.EnvMapIntensity = 2.0f;
    doc.Settings.Gamma = 1.0f;
    doc.Settings.IntensityMult = 1.5f;
    const TDevelopParams after = CurrentDevelopParams(doc);
    ASSERT_NE(DevelopPixel(before, colour, 1), DevelopPixel(after, colour, 1));
    HoldFirstPixel = false;
    HoldFirstPixel.notify_all();
    ASSERT_TRUE(WaitIdle());
    // the running pass traced and developed with the values of its start
    ExpectEveryPixel(colour, 1, before);

    // the next pass takes the new ones
    StartPass(doc);
    ASSERT_TRUE(WaitIdle());
    const TVec4 both = Vec4(1.5f, 0.75f, 0.375f, 2.0f); // once, and twice as bright
    ExpectEveryPixel(both, 2, after);

    // a develop-only pass develops with the values at its own start
    doc.Settings.Gamma = 1.8f;
    const TDevelopParams redeveloped = CurrentDevelopParams(doc);
    doc.Session().Control.RedevelopRequests = 1;
    StartPass(doc);
    ASSERT_TRUE(WaitIdle());
    ExpectEveryPixel(both, 2, redeveloped);
}

// A pass renders with its own bounce limits and writes none back: the
// settings keep the user's limits, and the settings file saved after the
// render is the one saved before it. Both ways a render runs: the program's
// passes and a render without a window (the network slave's, the render
// tool's).
TEST_F(PassValue, APassRendersWithItsOwnLimitsAndLeavesTheSettingsAsTheyWere)
{
    doc.Settings.MaxReflectDepth = 7;
    doc.Settings.MaxRefractDepth = 9;
    doc.Settings.MaxPathDepth = 5;
    std::vector<std::string> before, after;
    SaveModelSettings(doc, before);
    const struct
    {
        const char* path;
        std::function<void()> render;
    } paths[] = {
        {"the program's passes",
         [&] {
             StartPass(doc);
             ASSERT_TRUE(WaitIdle());
             StartPass(doc);
             ASSERT_TRUE(WaitIdle());
         }},
        {"a render without a window",
         [&] { RenderPassesHeadless(doc, doc.Session(), doc.Scene, 4, 3, 2, 1, 5, true); }},
    };
    for (const auto& p : paths) {
        SampledReflectDepth = SampledRefractDepth = 0;
        p.render();
        EXPECT_EQ(SampledReflectDepth, kPassReflectDepth) << p.path;
        EXPECT_EQ(SampledRefractDepth, kPassRefractDepth) << p.path;
        EXPECT_EQ(doc.Settings.MaxReflectDepth, 7) << p.path;
        EXPECT_EQ(doc.Settings.MaxRefractDepth, 9) << p.path;
        EXPECT_EQ(doc.Settings.MaxPathDepth, 5) << p.path;
        SaveModelSettings(doc, after);
        EXPECT_EQ(after, before) << p.path;
    }
}

} // namespace
} // namespace cx

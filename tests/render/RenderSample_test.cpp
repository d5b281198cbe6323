// The bundled sample rendered end to end with every light channel: no
// sample may come out non-finite, and the picture is not empty.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "SampleScene.h"
#include "codecs/VecImage.h"
#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "formats/ModelReader.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// Each test starts from the start values, with a scene of its own, and
// gives the settings back.
class RenderSample : public test_support::TDocumentTest
{
  protected:
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
};

TEST_F(RenderSample, EveryChannelRendersWithoutNonFiniteSamples)
{
    testing::LoadSampleScene(doc, scene, session);
    if (HasFatalFailure()) return;
    // a plain environment picture (the built-in one lives with the program)
    scene.Environment.Map = TXKTSingleImage(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            scene.Environment.Map.SetPixelFP(x, y, TColorFPRec{0.6f, 0.5f, 0.4f, 1});
    scene.Environment.Map.UpdateSize();
    scene.Environment.Type = 0;
    doc.Settings.MaxPathDepth = 4;
    doc.Settings.MaxReflectDepth = 30;
    doc.Settings.MaxRefractDepth = 60;
    const struct
    {
        int32_t flags;
        bool di;
        bool fog;
    } cases[] = {
        {IllumSun | IllumSky, true, false},
        {IllumSun | IllumSky, false, true},
        {IllumEnv, true, false},
        {IllumAmb, false, false},
        {IllumEyeShadow | IllumEnv, false, false},
        {IllumSky | IllumPortals | IllumLights, false, false},
    };
    for (const auto& c : cases) {
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.DirectIllumination = c.di;
        doc.Settings.FogEnabled = c.fog;
        doc.Settings.FogStartDist = doc.Settings.FogEndDist = 300; // the equal-distance step
        const THeadlessRenderResult r = RenderPassesHeadless(doc, session, scene, 48, 32, 2, 3, 7);
        EXPECT_EQ(r.dropped, 0u) << FormatIllumination(doc);
        EXPECT_GT(r.rays, 0u);
        bool lit = false;
        for (size_t p = 0; p < session.Film.AccumBuffer.size(); ++p) {
            ASSERT_TRUE(std::isfinite(session.Film.AccumBuffer[p].x) &&
                        std::isfinite(session.Film.AccumBuffer[p].w));
            ASSERT_EQ(session.Film.SampleCounts[p], 2);
            lit = lit || session.Film.AccumBuffer[p].x > 0;
        }
        EXPECT_TRUE(lit) << FormatIllumination(doc);
    }
}

// A size beyond the render limits: the view is fitted to them, and the
// buffers must be made for the fitted view, not for the size asked.
TEST_F(RenderSample, AnOversizedRenderSizesItsBuffersForTheFittedView)
{
    testing::LoadSampleScene(doc, scene, session);
    if (HasFatalFailure()) return;
    THeadlessRender render(doc, session, scene, MaxRenderSide + 100, 2, 1, 1);
    EXPECT_EQ(doc.Camera.ViewWidth, MaxRenderSide);
    EXPECT_EQ(doc.Camera.ViewHeight, 2);
    const size_t pixels = size_t(doc.Camera.ViewWidth) * size_t(doc.Camera.ViewHeight);
    const TFilm& film = session.Film;
    EXPECT_EQ(film.AccumBuffer.size(), pixels);
    EXPECT_EQ(film.SampleCounts.size(), pixels);
    EXPECT_EQ(film.PixelOrder.size(), pixels);
    ASSERT_EQ(film.RowBuffer.size(), size_t(doc.Camera.ViewHeight));
    EXPECT_EQ(film.RowBuffer[0].size(), size_t(doc.Camera.ViewWidth));
}

// A camera eye beyond what the ray kernel takes, read from the model's
// settings comment: the load refuses it by the row of the camera's position
// and says so, and a pass renders instead of stopping the program inside
// the kernel.
TEST_F(RenderSample, AnEyeFarBeyondTheRangeIsRefusedAndThePassRenders)
{
    namespace fs = std::filesystem;
    test_support::TTestFolder folder("cx-far-eye");
    std::string text = test_support::ReadAll(fs::path(CX_SOURCE_DIR) / "samples" / "sample.cmz");
    const std::string eye = "# Camera eye = x:-300 y:-420 z:200";
    const size_t at = text.find(eye);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, eye.size(), "# Camera eye = x:1e21 y:0 z:100");
    const std::string model = folder / "far.cmz";
    test_support::WriteAll(model, text);
    fs::copy(fs::path(CX_SOURCE_DIR) / "samples" / "sample_textures", folder / "sample_textures",
             fs::copy_options::recursive);

    const TModelRead read = LoadModel(doc, scene, doc.Session().Control, model);
    ASSERT_EQ(read.Error, "");
    link::ApplyModelRead(doc, read);
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::fabs(doc.Camera.CameraOrigin[i]), MaxCameraCoordinate);
    const auto messages = read.Notes.Messages;
    EXPECT_EQ(messages.size(), 1u);
    if (!messages.empty()) {
        EXPECT_NE(messages[0].find("# Camera eye = x:1e21 y:0 z:100 (a part outside "), std::string::npos)
            << messages[0];
    }
    testing::PrepareSampleScene(doc, scene, session);
    if (HasFatalFailure()) return;
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    const THeadlessRenderResult r = RenderPassesHeadless(doc, session, scene, 24, 16, 1, 2, 7);
    EXPECT_GT(r.rays, 0u);
    for (size_t p = 0; p < session.Film.AccumBuffer.size(); ++p)
        ASSERT_TRUE(std::isfinite(session.Film.AccumBuffer[p].x));
}

} // namespace
} // namespace cx

// What the engine knows ahead of a sample it does not work out again: the
// face normal of flat faces without relief at hits and at light samples. A
// render with those shortcuts is, for the same seed, the one that takes the
// full way at every face: the same to the bit where the corner normals are
// the face normal, the same render where they differ from it by rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "SampleScene.h"
#include "control/HeadlessRender.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "formats/ModelReader.h"
#include "render/RayKernel.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

std::vector<TVec4> Render(TDocument& doc, TScene& scene, TRenderSession& session)
{
    RenderPassesHeadless(doc, session, scene, 64, 48, 3, 1, 20261214u);
    const TFilm& film = session.Film;
    std::vector<TVec4> picture(film.AccumBuffer.size());
    for (size_t p = 0; p < picture.size(); ++p) {
        const float inv = film.SampleCounts[p] > 0 ? 1.0f / static_cast<float>(film.SampleCounts[p]) : 0.0f;
        picture[p] = film.AccumBuffer[p] * inv;
    }
    return picture;
}

TEST(SampleShortcuts, FlatFacesRenderAsWithTheFullShadingNormal)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    test_support::TProcessStateScope processState{doc};
    TScene scene;
    TRenderSession session;
    testing::LoadSampleScene(doc, scene, session);
    if (HasFatalFailure()) return;

    // the smallest set of flat faces of one material becomes a lamp
    std::map<TMaterial*, int32_t> faces;
    std::map<TMaterial*, bool> flat;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        TTriangle& t = scene.Triangles[i];
        faces[t.FrontMaterial] += 1;
        flat.try_emplace(t.FrontMaterial, true);
        flat[t.FrontMaterial] = flat[t.FrontMaterial] && t.FlatShaded;
    }
    TMaterial* lamp = nullptr;
    for (const auto& [m, n] : faces)
        if (m && m != scene.DefaultFrontMaterial && flat[m] && m->Transparency < 1e-4f &&
            (!lamp || n < faces[lamp]))
            lamp = m;
    ASSERT_NE(lamp, nullptr);
    lamp->Emitting = true;
    lamp->EmitterEnabled = true;
    lamp->EmitterPower = 35.0f;
    lamp->EmittingFace = 2;
    BuildLightList(scene);
    ASSERT_GT(scene.Lights.LightCount, 0);
    doc.Settings.IlluminationFlags = IllumSun | IllumSky | IllumLights;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 4;

    // The sample's flat faces carry their face normal at the corners: with or
    // without the shortcuts every sample is the same to the bit.
    const std::vector<TVec4> shortcut = Render(doc, scene, session);
    std::vector<bool> wasFlat(static_cast<size_t>(scene.Triangles.Count()));
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        wasFlat[static_cast<size_t>(i)] = scene.Triangles[i].FlatShaded;
        scene.Triangles[i].FlatShaded = false;
    }
    const std::vector<TVec4> full = Render(doc, scene, session);
    ASSERT_EQ(shortcut.size(), full.size());
    for (size_t p = 0; p < full.size(); ++p)
        ASSERT_EQ(shortcut[p], full[p]) << p;

    // Corner normals within rounding of the face normal (as files give them):
    // the shortcut takes the face normal, the full way the interpolated one.
    // The normals agree within rounding, but where a face normal lies along an
    // axis the rounding can change which axes a bounce is drawn about, so the
    // same draws go other ways: the pictures agree as renders do, not per pixel.
    uint32_t noise = 12345u;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        if (!wasFlat[static_cast<size_t>(i)] || t.NormalIndex[0] < 0) continue;
        for (int32_t k : t.NormalIndex)
            for (float* lane :
                 {&scene.Normals[static_cast<size_t>(k)].x, &scene.Normals[static_cast<size_t>(k)].y,
                  &scene.Normals[static_cast<size_t>(k)].z}) {
                noise = noise * 1664525u + 1013904223u;
                *lane += (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 6e-7f;
            }
    }
    const std::vector<TVec4> rounded = Render(doc, scene, session);
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        scene.Triangles[i].FlatShaded = wasFlat[static_cast<size_t>(i)];
    const std::vector<TVec4> faceNormals = Render(doc, scene, session);
    double sumRounded = 0, sumFace = 0;
    for (size_t p = 0; p < full.size(); ++p) {
        ASSERT_TRUE(std::isfinite(faceNormals[p].x) && std::isfinite(faceNormals[p].y) &&
                    std::isfinite(faceNormals[p].z));
        sumRounded += rounded[p].x + rounded[p].y + rounded[p].z;
        sumFace += faceNormals[p].x + faceNormals[p].y + faceNormals[p].z;
    }
    EXPECT_NEAR(sumFace, sumRounded, 0.03 * sumRounded);
}

} // namespace
} // namespace cx

#pragma once
// The renders of the bundled sample that the fixed-seed hashes and the
// per-pixel statistics both check: each case switches on other branches of
// the light transport (both integrators, fog, the environment, ambient
// light, the preview). The dressed sample gives its plaster a coat and its
// lawn a mirror (the glass, the translucent sheet and the lamp it names
// are not materials of the sample); the sample dressed with every lobe
// gives its materials in turn a coat, a mirror, glass, a translucent sheet
// or plain transparency; the lamp cases make one of its materials emit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "SampleScene.h"
#include "codecs/VecImage.h"
#include "control/Illumination.h"
#include "formats/ModelReader.h"
#include "render/RayKernel.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx::testing {

// What the sample's surfaces are given.
enum class TDressing { Plain, Dressed, EveryLobe, Lamp };

struct TSampleCase
{
    const char* name;
    TDressing dressing;
    int32_t flags;
    bool directIllumination;
    bool grainFree;
    bool preview;
    bool fog;
};
inline void PrintTo(const TSampleCase& c, std::ostream* os)
{
    *os << c.name;
}

inline const std::vector<TSampleCase>& SampleCases()
{
    constexpr int32_t kSunSky = IllumSun | IllumSky;
    constexpr TDressing P = TDressing::Plain, D = TDressing::Dressed, E = TDressing::EveryLobe,
                        L = TDressing::Lamp;
    static const std::vector<TSampleCase> cases = {
        {"SunSkyDirect", P, kSunSky, true, false, false, false},
        {"SunSkyFog", P, kSunSky, false, false, false, true},
        {"Environment", P, IllumEnv, true, false, false, false},
        {"Ambient", P, IllumAmb, false, false, false, false},
        {"EyeShadow", P, IllumEyeShadow | IllumEnv, false, false, false, false},
        {"Preview", P, kSunSky, true, false, true, false},
        {"DressedSunSky", D, kSunSky | IllumLights, true, false, false, false},
        {"DressedPortalsLights", D, IllumSky | IllumPortals | IllumLights, false, false, false, false},
        {"DressedEnvironment", D, IllumEnv | IllumLights, false, false, false, true},
        {"GrainFree", P, kSunSky, true, true, false, false},
        {"DressedGrainFree", D, kSunSky | IllumLights, true, true, false, true},
        {"DressedGrainFreeEnvironment", D, IllumEnv | IllumLights, true, true, false, false},
        {"EveryLobe", E, kSunSky | IllumLights, true, false, false, false},
        {"EveryLobeGrainFree", E, kSunSky | IllumLights, true, true, false, false},
        {"Lamp", L, kSunSky | IllumLights, true, false, false, false},
        {"LampGrainFree", L, kSunSky | IllumLights, true, true, false, false},
    };
    return cases;
}

inline std::string SampleCaseName(const ::testing::TestParamInfo<TSampleCase>& info)
{
    return info.param.name;
}

inline TMaterial* SampleMaterial(const TScene& scene, const std::string& name)
{
    for (const auto& m : scene.Materials)
        if (m && m->Name == name) return m.get();
    return nullptr;
}

// Every surface kind the integrators treat apart, on the sample's materials
// (of the names below the sample has only "Plaster" and "Lawn").
inline void DressSample(TScene& scene)
{
    if (TMaterial* m = SampleMaterial(scene, "Plaster")) m->Shininess = 0.6f;
    if (TMaterial* m = SampleMaterial(scene, "Lawn")) m->Reflection = 0.35f;
    if (TMaterial* m = SampleMaterial(scene, "Glass")) m->Refraction = 1.5f;
    if (TMaterial* m = SampleMaterial(scene, "Roof Tiles")) {
        m->Transparency = 0.3f;
        m->Glossiness = 0.5f;
    }
    if (TMaterial* m = SampleMaterial(scene, "Walnut")) {
        m->Emitting = true;
        m->EmittingFace = 2;
        m->EmitterPower = 35.0f;
        m->LowPower = false;
    }
}

// Every lobe somewhere: the sample's materials in turn get a glossy coat, a
// mirror, glass, a translucent sheet, plain transparency, or coat, mirror
// and glass at once (the dressed sample's view meets no glass or
// translucency).
inline void DressEveryLobe(TScene& scene)
{
    int i = 0;
    for (const auto& mp : scene.Materials) {
        TMaterial* m = mp.get();
        if (!m) continue;
        switch (i++ % 6) {
        case 0:
            m->Shininess = 0.6f;
            break;
        case 1:
            m->Reflection = 0.45f;
            break;
        case 2:
            m->Transparency = 0.7f;
            m->Refraction = 1.5f;
            break;
        case 3:
            m->Transparency = 0.5f;
            m->Glossiness = 0.3f;
            break;
        case 4:
            m->Transparency = 0.4f;
            break;
        default:
            m->Reflection = 0.3f;
            m->Transparency = 0.5f;
            m->Refraction = 1.3f;
            m->Shininess = 0.4f;
            break;
        }
    }
    if (TMaterial* m = SampleMaterial(scene, "Walnut")) {
        m->Emitting = true;
        m->EmittingFace = 2;
        m->EmitterPower = 35.0f;
        m->LowPower = false;
    }
}

// A lamp the camera sees: one of the sample's materials emits from both
// sides. (The dressings above name a lamp material the sample does not
// have; they stay as they are, so that their fixed-seed renders do too.)
inline void DressLamp(TScene& scene)
{
    if (TMaterial* m = SampleMaterial(scene, "Plaster_1")) {
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmittingFace = 2;
        m->EmitterPower = 35.0f;
        m->LowPower = false;
    }
}

// The sample loaded into the scene (dressed as the case says), its ray-kernel
// scene built in the session, with the case's light, an environment picture
// with a bright band, and the trace depths of a pass. The case starts from
// the start values of a process reset (its fixture holds a
// TProcessStateScope).
inline void SetUpSampleCase(TDocument& doc, TScene& scene, TRenderSession& session, const TSampleCase& c)
{
    // The kernel's hits differ in the last bits between instruction sets:
    // one that every x86-64 machine runs (CX_TEST_KERNEL_CONFIG names
    // another, to see how far a reference holds there).
    const char* config = std::getenv("CX_TEST_KERNEL_CONFIG");
    session.Rays.SetKernelConfig(config && *config ? config : "isa=sse2");
    ReadModelLikeTheProgram(doc, scene, std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    // (a load the memory monitor stops leaves a scene without a word of error)
    ASSERT_GT(scene.Triangles.Count(), 0) << "the sample's load kept no triangle";
    if (c.dressing == TDressing::Dressed) DressSample(scene);
    if (c.dressing == TDressing::EveryLobe) DressEveryLobe(scene);
    if (c.dressing == TDressing::Lamp) DressLamp(scene);
    PrepareSampleScene(doc, scene, session);
    session.Rays.SetKernelConfig("");
    // a plain environment picture with a bright band (the built-in one lives
    // with the program)
    scene.Environment.Map = TXKTSingleImage(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            scene.Environment.Map.SetPixelFP(
                x, y, y == 1 ? TColorFPRec{2.0f, 1.8f, 1.5f, 1} : TColorFPRec{0.6f, 0.5f, 0.4f, 1});
    scene.Environment.Map.UpdateSize();
    scene.Environment.Type = 0;
    doc.Settings.IlluminationFlags = c.flags;
    doc.Settings.DirectIllumination = c.directIllumination;
    doc.Settings.FasterShadows = c.grainFree;
    doc.Settings.PerformanceMode = c.preview;
    doc.Settings.FogEnabled = c.fog;
    doc.Settings.FogStartDist = 200;
    doc.Settings.FogEndDist = 2000;
    doc.Settings.MaxPathDepth = 4;
    doc.Settings.MaxShineDepth = 3;
    doc.Settings.MaxReflectDepth = 10;
    doc.Settings.MaxRefractDepth = 20;
}

// FNV-1a over the bytes of the film's accumulation sums, then of its counts:
// a render to the bit.
inline uint64_t FilmHash(const TFilm& film)
{
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    add(film.AccumBuffer.data(), film.AccumBuffer.size() * sizeof(TVec4));
    add(film.SampleCounts.data(), film.SampleCounts.size() * sizeof(film.SampleCounts[0]));
    return h;
}

// A fixture of the sample's cases: the start values for each case, a scene
// and a render session of its own, and the settings given back after it.
class TSampleCaseTest : public test_support::TDocumentTestOf<::testing::TestWithParam<TSampleCase>>
{
  protected:
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
};

} // namespace cx::testing

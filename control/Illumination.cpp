// Light channels and the automatic illumination of a loaded model.
#include "control/Illumination.h"

#include <chrono>
#include <exception>
#include <memory>
#include <span>

#include "control/CameraView.h"
#include "control/PassValue.h"
#include "maths/ThreadRandom.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "text/RegexHelpers.h"

namespace cx {

uint32_t InteriorTestSeed = 0;
namespace {
const TStateReset resetInteriorTestSeedAtProcessReset{TStateRank::Control, [] { InteriorTestSeed = 0; }};
} // namespace

void LoadBuiltInEnvironmentMap(TEnvironmentMapState& environment)
{
    TXKTSingleImage& map = environment.Map;
    map.Clear();
    if (auto hdr = ResourceStore().FindItem("mxhdr")) {
        try {
            map.LoadFromStream(std::span<const uint8_t>(hdr->data(), hdr->size()));
            map.UpdateSize();
            environment.Average = map.AverageColor();
        } catch (const std::exception&) {
            map.Clear();
        }
    }
}

std::string FormatIllumination(const TDocument& doc)
{
    return IlluminationText(doc.Settings);
}

bool IsCameraInside(const TDocument& doc, const TScene& scene, TRenderSession& session)
{
    const TPassInputs in = TakePassInputs(doc, scene, session);
    if (!in.Rays || scene.Triangles.Empty()) return true;
    uint32_t seed = InteriorTestSeed;
    if (seed == 0)
        seed =
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
    TThreadRandom random(seed);
    TThreadContext ctx{};
    ctx.Random = &random;
    int32_t escapes = 0;
    for (int32_t i = 0; i < 20; ++i) {
        ctx.RayOrigin = doc.Camera.CameraOrigin;
        RandomHemisphereDirection(ctx.RayDir, Vec3(0, 1, 0), ctx);
        ctx.HitTriangle = nullptr;
        if (!TraceRay(in, ctx, false)) {
            if (++escapes >= 5) return false;
        }
    }
    return true;
}

void AutoIllumination(TDocument& doc, TScene& scene, TRenderSession& session)
{
    doc.Settings.FasterShadows = true;
    doc.Settings.TrueShadows = true;
    doc.Settings.FakeShadows = false;
    doc.Settings.DirectIllumination = true;
    doc.Settings.PhotonTraceMode = false;
    doc.Settings.SkyTurbidity = 2.2f;
    doc.Settings.AllColorsAsWhite = false;

    int32_t f = doc.Settings.IlluminationFlags;
    if (scene.Lights.PortalCount > 0) f |= IllumPortals;
    if (doc.Settings.ModelHasLights) f |= IllumLights;
    if (doc.Settings.ModelShadowsOn) f |= IllumSun | IllumSky;
    TEnvironmentMapState& environment = scene.Environment;
    if (environment.Loaded) {
        f |= IllumEnv;
        f &= ~IllumSky;
    }
    if ((f & (IllumSun | IllumSky | IllumLights)) == 0) {
        if (IsCameraInside(doc, scene, session)) {
            f |= IllumAmb;
            f &= ~IllumEyeShadow;
            doc.Settings.PathAmbOcc = 1;
        } else {
            f |= IllumEnv;
        }
    }
    doc.Settings.IlluminationFlags = f;

    if ((f & IllumEnv) && environment.FileName.empty()) {
        LoadBuiltInEnvironmentMap(environment);
        environment.IsSkydome = false;
        environment.FollowCamera = false;
        environment.Rotation = 180.0f;
        doc.Settings.EnvMapIntensity = 1.0f;
    }

    doc.Settings.AmbientMode = 2;
    doc.Settings.AmbientIntMult = (f & (IllumPortals | IllumLights)) ? 0.35f : 1.0f;
}

} // namespace cx

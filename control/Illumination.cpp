// Light channels and the automatic illumination of a loaded model.
#include "control/Illumination.h"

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

// 0 selects the program's fixed seed; it is set back to 0 at every process reset, at the Control
// rank.
uint32_t InteriorTestSeed = 0;
namespace {
const TStateReset resetInteriorTestSeedAtProcessReset{TStateRank::Control, [] { InteriorTestSeed = 0; }};
} // namespace

void LoadBuiltInEnvironmentMap(TEnvironmentMapState& environment)
{
    TXKTSingleImage& map = environment.Map;
    map.Clear();
    // Without the resource the map stays cleared; a picture that fails to load is cleared again
    // and the error is not passed on.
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
    // With no ray-kernel scene or no triangles, the camera counts as inside.
    if (!in.Rays || scene.Triangles.Empty()) return true;
    // a seed of its own, not the clock's: the answer is the model's
    constexpr uint32_t ProgramSeed = 20140621;
    TThreadRandom random(InteriorTestSeed != 0 ? InteriorTestSeed : ProgramSeed);
    TThreadContext ctx{};
    ctx.Random = &random;
    int32_t escapes = 0;
    // Up to 20 random directions over the hemisphere around +y, traced from the camera origin; the
    // 5th ray that escapes returns outside at once, while 4 escapes out of 20 still count as
    // inside.
    for (int32_t i = 0; i < 20; ++i) {
        ctx.RayOrigin = doc.Camera.CameraOrigin;
        RandomHemisphereDirection(ctx.RayDir, Vec3(0, 1, 0), ctx);
        // Cleared before each ray, so no hit of the previous ray remains.
        ctx.HitTriangle = nullptr;
        if (!TraceRay(in, ctx, false)) {
            if (++escapes >= 5) return false;
        }
    }
    return true;
}

void AutoIllumination(TDocument& doc, TScene& scene, TRenderSession& session,
                      std::span<const std::string_view> keysGiven)
{
    auto given = [&keysGiven](std::string_view key) { return KeyGiven(keysGiven, key); };
    TRenderSettings& settings = doc.Settings;
    // Sets a setting only when the model's settings file did not give its key.
    auto choose = [&given](std::string_view key, auto& setting, auto value) {
        if (!given(key)) setting = value;
    };
    choose("FasterShadows", settings.FasterShadows, true);
    choose("TrueShadows", settings.TrueShadows, true);
    choose("FakeShadows", settings.FakeShadows, false);
    choose("PhotonTraceMode", settings.PhotonTraceMode, false);
    choose("SkyTurbidity", settings.SkyTurbidity, 2.2f);
    choose("AllColorsAsWhite", settings.AllColorsAsWhite, false);

    TEnvironmentMapState& environment = scene.Environment;
    if (!given("Lighting")) {
        // the channels the model asks for, added to those set
        int32_t f = settings.IlluminationFlags;
        if (scene.Lights.PortalCount > 0) f |= IllumPortals;
        if (settings.ModelHasLights) f |= IllumLights;
        if (settings.ModelShadowsOn) f |= IllumSun | IllumSky;
        // A loaded environment map takes the sky's place: the environment channel is switched on
        // and the sky channel off.
        if (environment.Loaded) {
            f |= IllumEnv;
            f &= ~IllumSky;
        }
        bool interior = false;
        // The interior test runs only when none of sun, sky and lights is on: inside gets ambient
        // light without the eye shadow, outside gets the environment.
        if ((f & (IllumSun | IllumSky | IllumLights)) == 0) {
            interior = IsCameraInside(doc, scene, session);
            if (interior) {
                f |= IllumAmb;
                f &= ~IllumEyeShadow;
            } else {
                f |= IllumEnv;
            }
        }
        settings.IlluminationFlags = f;
        settings.DirectIllumination = true;
        settings.AmbientMode = 2;
        // (a file without the key was made without it)
        choose("PathAmbOcc", settings.PathAmbOcc, interior ? 1 : 0);

        // The built-in map is loaded only when the environment channel is on and no map file is
        // named; its follow and rotation defaults apply unless either spelling of their key was
        // given.
        if ((f & IllumEnv) && environment.FileName.empty()) {
            LoadBuiltInEnvironmentMap(environment);
            choose("EnvironmentMapIsSkydome", environment.IsSkydome, false);
            if (!given("EnvironmentMapFollowCamera") && !given("EnvMapFollowCamera"))
                environment.FollowCamera = false;
            if (!given("EnvironmentMapRotation") && !given("EnvMapRotation")) environment.Rotation = 180.0f;
            choose("EnvMapIntensity", settings.EnvMapIntensity, 1.0f);
        }
    }
    // Read after the channel choice above; portals or lights lower the ambient multiplier to 0.35,
    // anything else leaves it at 1.
    const int32_t f = settings.IlluminationFlags;
    choose("AmbientIntMult", settings.AmbientIntMult, (f & (IllumPortals | IllumLights)) ? 0.35f : 1.0f);
}

} // namespace cx

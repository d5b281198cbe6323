#pragma once
// The illumination and rendering frames' values and rules, without widgets:
// which light channels and shadow kinds are chosen, how the choices keep each
// other consistent, which controls are enabled, and what an apply writes.

#include <cstdint>

#include "editors/core/SliderLogic.h"
#include "scene/Global.h"

namespace cx {

struct TDocument;

// --- illumination -------------------------------------------------------------

enum TShadowKind : int32_t { skReal, skAmbient, skEye };
enum TAmbientRadio : int32_t { arInterior, arExterior, arBoth };

// The check states and enabled states of the illumination frame's controls.
struct TIlluminationControls
{
    bool lights = false, sun = false, sky = false, env = true, portals = true;
    TShadowKind shadow = skReal;
    TAmbientRadio ambient = arBoth;
    float brightness = 1; // AmbientIntMult
    bool directIllumination = true;
    bool noGrain = true; // FasterShadows
    // enabled states
    bool lightsEnabled = true;
    bool portalsEnabled = true;
    bool ambientGroupEnabled = true;
    bool ambientRadiosEnabled = true;
    bool brightnessEnabled = true;
    bool directEnabled = true;
};

// What the rules read of the scene and the other settings.
struct TIlluminationScene
{
    int32_t lightsOnCount = 0;
    int32_t portalCount = 0;
    bool cameraInside = false; // the camera stands inside the scene's box
    bool sectionCuts = false;
    int32_t autoHideLevel = 0;
};

// The controls that a change of one of them came from.
enum TIlluminationSender : int32_t {
    isLights,
    isSun,
    isSky,
    isEnv,
    isPortals,
    isRealShadow,
    isAmbientShadow,
    isEyeShadow,
    isAmbientMode,
    isDirect,
    isNoGrain,
};

extern const TSliderRange IlluminationBrightnessSlider;

TIlluminationScene CurrentIlluminationScene(const TDocument& doc);
// The controls as the settings hold them, with their enabled states.
TIlluminationControls LoadIllumination(const TDocument& doc, const TIlluminationScene& scene);
void UpdateControlStates(TIlluminationControls& c);
// The consistency rules after the user changed `sender` (its new state is
// already in c), then the enabled states.
void IlluminationCheckboxChange(TIlluminationControls& c, TIlluminationSender sender,
                                const TIlluminationScene& scene);
int32_t IlluminationFlagsOf(const TIlluminationControls& c, const TIlluminationScene& scene);
// Writes the choices under a pause, recomputes the sky's weights and flags
// the change (restart, settings changed).
void ApplyIllumination(TDocument& doc, const TIlluminationControls& c, const TIlluminationScene& scene);

// --- rendering --------------------------------------------------------------------

enum TProjection : int32_t { prPerspective, prTwoPoint, prParallel, prStereo };

struct TRenderingControls
{
    float traceDepth = float(RenderSettingsStart().MaxPathDepth);
    TProjection projection = prPerspective;
    bool sectionCuts = false;
    bool sectionCutsEnabled = false;
    float xrayLevel = 0;
};

extern const TSliderRange RenderingSliders[2]; // Trace Depth, X-Ray Level

TRenderingControls LoadRendering(const TDocument& doc, bool modelHasSectionPlanes);
bool RenderingSettingsDiffer(const TDocument& doc, const TRenderingControls& c);
// Nothing when nothing differs; else writes under a pause, stores the trace
// depth in the registry and restarts without flagging the model settings.
// True when it wrote.
bool ApplyRendering(TDocument& doc, const TRenderingControls& c);

} // namespace cx

/*
 * Translates between the document's illumination and rendering settings and plain control values,
 * with no widgets involved. CurrentIlluminationScene gathers the scene facts the rules need.
 * LoadIllumination decodes IlluminationFlags and the ambient mode into TIlluminationControls.
 * IlluminationCheckboxChange and UpdateControlStates keep the choices consistent after each user
 * change, and ApplyIllumination encodes them back through IlluminationFlagsOf. The rendering half
 * follows the same load, compare and apply path, and ApplyRendering writes only when
 * RenderingSettingsDiffer finds a change.
 */
#include "editors/core/IlluminationValues.h"

#include <cmath>

#include "control/Pause.h"
#include "control/StoredSettings.h"
#include "control/SunSky.h"
#include "editors/core/FrameLogic.h"
#include "formats/ModelReader.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Lights.h"

namespace cx {

// The caption shows brightness with three decimals; the slider edits AmbientIntMult, which
// LoadIllumination and ApplyIllumination carry as brightness.
const TSliderRange IlluminationBrightnessSlider =
    SettingSlider("XKTPanel1", "AmbientIntMult", "Brightness = %.3f", 0.1f);

// Index 0 is trace depth and index 1 is the X-ray level; both captions show whole numbers,
// matching the rounding ApplyRendering applies.
const TSliderRange RenderingSliders[2] = {
    SettingSlider("XKTPanel1", "MaxPathDepth", "Trace Depth = %.0f", 0.1f),
    SettingSlider("XKTPanel2", "AutoHideLevel", "X-Ray Level = %.0f", 0.1f),
};

TIlluminationScene CurrentIlluminationScene(const TDocument& doc)
{
    const TScene& scene = doc.Scene;
    TIlluminationScene s;
    s.lightsOnCount = scene.Lights.LightsOnCount;
    s.portalCount = scene.Lights.PortalCount;
    // cameraInside tests the camera origin against the settings' scene bounds; together with
    // section cuts and the auto-hide level, it decides whether checking sky or env turns portals
    // on.
    s.cameraInside = PointInBox(doc.Settings.SceneBounds, doc.Camera.CameraOrigin);
    s.sectionCuts = doc.Camera.SectionCuts;
    s.autoHideLevel = doc.Settings.AutoHideLevel;
    return s;
}

TIlluminationControls LoadIllumination(const TDocument& doc, const TIlluminationScene& scene)
{
    TIlluminationControls c;
    // Bits as decoded below: 1 ambient shadow, 2 sun, 4 sky, 8 env, 16 lights, 32 portals, 64 eye
    // shadow; IlluminationFlagsOf writes the same layout back.
    const int32_t f = doc.Settings.IlluminationFlags;
    // AmbientMode 1 is interior and 0 is exterior; any other value shows as both, which
    // ApplyIllumination stores as 2.
    c.ambient = doc.Settings.AmbientMode == 1   ? arInterior
                : doc.Settings.AmbientMode == 0 ? arExterior
                                                : arBoth;
    // The eye bit wins over the ambient bit, so flags 65 load as eye shadow; with neither bit set
    // the shadow is real.
    c.shadow = (f & 64) ? skEye : (f & 1) ? skAmbient : skReal;
    // Lights show checked only when at least one light is on, even if bit 16 is set.
    c.lights = (f & 16) && scene.lightsOnCount > 0;
    c.lightsEnabled = scene.lightsOnCount > 0;
    c.sun = f & 2;
    c.sky = f & 4;
    c.env = f & 8;
    // Portals show checked only with the sky or env bit also set: flags 32 alone load with portals
    // off, while 36 loads with them on.
    c.portals = (f & 32) && (f & (4 | 8));
    c.portalsEnabled = scene.portalCount > 0;
    c.brightness = doc.Settings.AmbientIntMult;
    c.directIllumination = doc.Settings.DirectIllumination;
    c.noGrain = doc.Settings.FasterShadows;
    // May coerce the shadow kind as well as derive the enabled states.
    UpdateControlStates(c);
    return c;
}

void UpdateControlStates(TIlluminationControls& c)
{
    // With no light channel, a real shadow becomes ambient; an eye shadow is kept whatever the
    // channels are.
    const bool anyLight = c.lights || c.sky || c.sun || c.env;
    if (c.shadow != skEye) {
        if (!anyLight)
            c.shadow = skAmbient;
        else if (c.shadow != skAmbient)
            c.shadow = skReal;
    }
    c.ambientGroupEnabled = c.shadow == skAmbient || c.shadow == skEye || !anyLight;
    // Each shadow kind fixes the enabled states. Real disables the ambient group, its radios and
    // brightness. Ambient and eye clear noGrain and enable brightness, and only ambient enables
    // the radios.
    switch (c.shadow) {
    case skReal:
        c.ambientRadiosEnabled = false;
        c.brightnessEnabled = false;
        c.ambientGroupEnabled = false;
        break;
    case skAmbient:
        c.noGrain = false;
        c.ambientGroupEnabled = true;
        c.ambientRadiosEnabled = true;
        c.brightnessEnabled = true;
        break;
    case skEye:
        c.noGrain = false;
        c.ambientGroupEnabled = true;
        c.brightnessEnabled = true;
        c.ambientRadiosEnabled = false;
        break;
    }
    // Lights and portals count toward direct illumination only when the scene has some of them.
    c.directEnabled =
        (c.lights && c.lightsEnabled) || c.sun || (c.portals && c.portalsEnabled) || c.env || c.sky;
}

void IlluminationCheckboxChange(TIlluminationControls& c, TIlluminationSender sender,
                                const TIlluminationScene& scene)
{
    // Checking any light channel selects real shadows, direct illumination and noGrain together.
    auto realWithDirect = [&c] {
        c.directIllumination = true;
        c.shadow = skReal;
        c.noGrain = true;
    };
    // Only a change to checked acts here; unchecking a channel leaves the shadow to
    // UpdateControlStates.
    if (sender == isSun && c.sun) {
        realWithDirect();
    } else if (sender == isLights && c.lights) {
        realWithDirect();
    } else if (sender == isSky && c.sky) {
        // Sky and env exclude each other: checking one clears the other.
        c.env = false;
        realWithDirect();
    } else if (sender == isEnv && c.env) {
        c.sky = false;
        realWithDirect();
    } else if (sender == isNoGrain && c.noGrain) {
        c.shadow = skReal;
    } else if (sender == isRealShadow && c.shadow == skReal) {
        c.noGrain = true;
    } else if ((sender == isAmbientShadow && c.shadow == skAmbient) ||
               (sender == isEyeShadow && c.shadow == skEye)) {
        c.noGrain = false;
    }
    // Portals come on only with portals in the scene, a camera inside or a cut or X-ray view, and
    // sky or env checked. With 2 portals, the camera outside, no cuts and level 0, they turn off.
    if (sender == isSky || sender == isEnv) {
        c.portals = scene.portalCount > 0 &&
                    (scene.cameraInside || scene.sectionCuts || scene.autoHideLevel > 0) && (c.sky || c.env);
    }
    // Runs last so the enabled states reflect the coercions above.
    UpdateControlStates(c);
}

int32_t IlluminationFlagsOf(const TIlluminationControls& c, const TIlluminationScene& scene)
{
    // Example: lights checked with 3 lights on, plus sun and ambient shadow, gives 16 + 2 + 1 =
    // 19; with no light on, the 16 is dropped.
    int32_t f = 0;
    if (c.lights && scene.lightsOnCount > 0) f += 16;
    if (c.sun) f += 2;
    if (c.sky) f += 4;
    if (c.env) f += 8;
    if (c.portals && scene.portalCount > 0) f += 32;
    if (c.shadow == skAmbient) f += 1;
    if (c.shadow == skEye) f += 64;
    return f;
}

void ApplyIllumination(TDocument& doc, const TIlluminationControls& c, const TIlluminationScene& scene)
{
    // Held until return, so every write below happens while paused.
    PauseGuard pause(doc, true, true);
    doc.Settings.IlluminationFlags = IlluminationFlagsOf(c, scene);
    doc.Settings.AmbientMode = c.ambient == arInterior ? 1 : c.ambient == arExterior ? 0 : 2;
    doc.Settings.AmbientIntMult = c.brightness;
    doc.Settings.DirectIllumination = c.directIllumination;
    doc.Settings.FasterShadows = c.noGrain;
    // the sky's weights depend on the sun channel
    ComputeSkyCoefficients(doc);
    MarkSettingsChanged(doc);
}

TRenderingControls LoadRendering(const TDocument& doc, bool modelHasSectionPlanes)
{
    TRenderingControls c;
    c.traceDepth = float(doc.Settings.MaxPathDepth);
    c.xrayLevel = float(doc.Settings.AutoHideLevel);
    // Two-point perspective wins over parallel, and both win over stereo, when several camera
    // flags are set.
    c.projection = doc.Camera.TwoPointPerspective  ? prTwoPoint
                   : doc.Camera.ParallelProjection ? prParallel
                   : doc.Settings.Stereo           ? prStereo
                                                   : prPerspective;
    c.sectionCutsEnabled = modelHasSectionPlanes;
    // Section cuts show only when the model has section planes to cut with.
    c.sectionCuts = doc.Camera.SectionCuts && modelHasSectionPlanes;
    return c;
}

namespace {

int32_t Rounded(float v)
{
    // std::nearbyint uses the current rounding mode, which by default rounds to nearest with ties
    // to even, so 2.5 gives 2 and 3.5 gives 4.
    return int32_t(std::nearbyint(v));
}

} // namespace

bool RenderingSettingsDiffer(const TDocument& doc, const TRenderingControls& c)
{
    // Compares rounded slider values, so a trace depth slider at 4.4 with 4 stored counts as
    // unchanged.
    return (c.projection == prStereo) != doc.Settings.Stereo ||
           (c.projection == prTwoPoint) != doc.Camera.TwoPointPerspective ||
           (c.projection == prParallel) != doc.Camera.ParallelProjection ||
           c.sectionCuts != doc.Camera.SectionCuts || Rounded(c.xrayLevel) != doc.Settings.AutoHideLevel ||
           Rounded(c.traceDepth) != doc.Settings.MaxPathDepth;
}

bool ApplyRendering(TDocument& doc, const TRenderingControls& c)
{
    // Returns before taking the pause, so an unchanged frame neither pauses nor restarts.
    if (!RenderingSettingsDiffer(doc, c)) return false;
    PauseGuard pause(doc, true, true);
    doc.Settings.Stereo = c.projection == prStereo;
    doc.Camera.TwoPointPerspective = c.projection == prTwoPoint;
    doc.Camera.ParallelProjection = c.projection == prParallel;
    doc.Camera.SectionCuts = c.sectionCuts;
    doc.Settings.AutoHideLevel = Rounded(c.xrayLevel);
    doc.Settings.MaxPathDepth = Rounded(c.traceDepth);
    // Only the trace depth goes to the stored settings; the other values stay in the document.
    WriteStoredSetting(doc, "MaxPathDepth");
    MarkRestartOnly(doc);
    return true;
}

} // namespace cx

// Closed-form references of the engine's features that shape the picture
// beyond the light transport (ClosedForms_test.cpp says how the frame
// works): the lens of depth of field, a lamp's beam and the cap of its
// light near it, the projections of the environment picture. Each case
// puts the feature where it decides the answer, on both sides of a cap or a
// cone's edge, and works the answer out here from the feature's own formula.
#include <array>
#include <cmath>
#include <string>

#include "codecs/VecImage.h"
#include "render/RenderSession.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

constexpr double kPi = 3.141592653589793;

// A lamp material: emitting on its front, of the power, its beam and its
// angle.
TMaterial* Lamp(TMaterial* m, float power, bool lowPower, int32_t beam, float angle)
{
    m->Emitting = true;
    m->EmitterEnabled = true;
    m->EmitterPower = power;
    m->LowPower = lowPower;
    m->EmittingFace = 0;
    m->EmitterBeamKind = beam;
    SetBeamAngle(*m, angle);
    return m;
}

// The share of a disc of radius R, drawn uniformly, whose points lie beyond
// x along one axis (x from -R to R): the circular segment's area over the
// disc's.
double DiscBeyond(double x, double R)
{
    const double u = std::clamp(x / R, -1.0, 1.0);
    return (std::acos(u) - u * std::sqrt(1.0 - u * u)) / kPi;
}

// Depth of field. The camera looks straight down from the height H at a
// floor that is a lamp of power 35 (LowPower: it shows 1) where x > x0 and
// black elsewhere, focused at the distance F. A lens ray leaves the eye
// from a point of the lens drawn uniformly on a disc of radius
// R = aspect x lens size / aperture (its x along the scene's x) and aims at
// the focus point of the pixel's ray, F below the eye: it meets the floor at
// x = ox (1 - H / F). So the share of the floor's light the pixel sees is
// the disc's share beyond x0 / (1 - H / F); in focus (F = H) the lens does
// not blur, and the pixel sees what lies below the eye. The pixel's own
// spread (a twentieth of a degree at H) and the lens' along z are within
// the allowance.
TEST_F(ClosedForm, DepthOfFieldBlursByTheLensDiscOutOfFocus)
{
    const float H = 100, x0 = 5;
    TMaterial* lamp = AddMaterial("lit half");
    Lamp(lamp, 35.0f, true, 0, 180.0f);
    Quad(Vec3(x0, 0, -500), Vec3(500, 0, -500), Vec3(500, 0, 500), Vec3(x0, 0, 500), Vec3(0, 1, 0), lamp);
    Quad(Vec3(-500, 0, -500), Vec3(x0, 0, -500), Vec3(x0, 0, 500), Vec3(-500, 0, 500), Vec3(0, 1, 0),
         AddMaterial("dark half", Vec3(0, 0, 0)));
    Build();
    ProgramDocument.Settings.IlluminationFlags = IllumLights;
    ProgramDocument.Settings.MaxPathDepth = 0;
    const TVec3 d = Look(Vec3(0, H, 0.37f), 90.0f);
    ASSERT_LT(d.y, -0.9999f);
    TCameraState& camera = ProgramDocument.Camera;
    camera.EnableDOF = true;
    camera.ApertureSize = 0.05f;
    camera.LensSizeMult = 1.0f;
    // (the headless render's view is square: an aspect of 1)
    const double R = 1.0 * camera.LensSizeMult / camera.ApertureSize;
    uint32_t seed = 301;
    for (const float F : {50.0f, 200.0f, 100.0f}) {
        camera.FocusDistance = F;
        const double scale = 1.0 - H / F;
        const double seen = scale == 0.0 ? 0.0 : (scale > 0 ? DiscBeyond(x0 / scale, R) : DiscBeyond(-x0 / scale, R));
        ExpectBoth(scale == 0.0 ? 20 : 1500, seed, Lanes(seen, seen, seen, 0.0), Lanes(seen, seen, seen, 0.0),
                   "focused at " + std::to_string(static_cast<int>(F)), 32);
        seed += 2;
    }
}

} // namespace
} // namespace cx::testing

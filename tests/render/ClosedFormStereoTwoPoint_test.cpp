// Closed-form reference of side-by-side stereo in two-point perspective
// (ClosedForms_test.cpp says how the frame works): where each camera ray
// meets a floor of two colours, worked out here from the projection.
#include <algorithm>
#include <cmath>

#include "control/CameraView.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

using StereoTwoPoint = ClosedForm;

// Two-point perspective keeps verticals: the view turns about the vertical
// only, and the pitch p shifts the picture instead, so that the ray through
// the picture's height Y (from -1/2 at the bottom to 1/2 at the top, the
// focal distance f) runs along (X, Y - f tan p, -f) before the turn. Each
// half of a stereo picture shows its eye's view (the eyes together here),
// with the same rows. Seen from the height h over a floor of background
// squares, colour A farther than the distance D ahead and B nearer, a ray
// meets A where Y > Y* = f tan p - h f / D: the share of the picture's
// rows (each sample's row jittered uniformly over its pixel) on that side
// is A's share of the picture. A camera pitched in plain perspective would
// turn its rays instead and give A another share.
TEST_F(StereoTwoPoint, EachHalfShowsTheFloorWhereTheShiftedRaysMeetIt)
{
    const TVec3 far = Albedo(0.8f, 0.3f, 0.2f), near = Albedo(0.2f, 0.4f, 0.9f);
    const float h = 10, D = 8;
    const float eyeZ = 0;
    TMaterial* a = AddMaterial("far", far);
    TMaterial* b = AddMaterial("near", near);
    a->IsBgnd = b->IsBgnd = true;
    const float z0 = eyeZ - D;
    Quad(Vec3(-1000, 0, z0 - 2000), Vec3(1000, 0, z0 - 2000), Vec3(1000, 0, z0), Vec3(-1000, 0, z0),
         Vec3(0, 1, 0), a);
    Quad(Vec3(-1000, 0, z0), Vec3(1000, 0, z0), Vec3(1000, 0, z0 + 2000), Vec3(-1000, 0, z0 + 2000),
         Vec3(0, 1, 0), b);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    const double p = 50.0;
    doc.Camera.FOV = 40.0f;
    ApplyFieldOfView(doc.Camera);
    SetCamera(doc, Vec3(0, h, eyeZ), Vec3(static_cast<float>(p), 0, 0));
    doc.Camera.TwoPointPerspective = true;
    doc.Settings.Stereo = true;
    doc.Camera.DistanceBetweenEyes = 0;

    const double f = 0.5 / std::tan(40.0 * kPi / 360.0), slope = f * std::tan(p * kPi / 180.0);
    ASSERT_GT(slope, 0.5) << "a ray of the view rises";
    const double Ystar = slope - h * f / D;
    // rows run from the top, at y + jy in [-1/2, H - 1/2), Y = 1/2 - (y + jy) / H
    const double H = kSide, below = H * (0.5 - Ystar);
    const double share = std::clamp((below + 0.5) / H, 0.0, 1.0);
    ASSERT_GT(share, 0.2);
    ASSERT_LT(share, 0.8);
    const TLanes A = LinearOf(far), B = LinearOf(near);
    TLanes expected{};
    for (size_t k = 0; k < 3; ++k)
        expected[k] = share * A[k] + (1.0 - share) * B[k];
    ExpectBoth(400, 1401, expected, expected, "stereo in two-point perspective");
    doc.Settings.Stereo = false;
    doc.Camera.TwoPointPerspective = false;
}

} // namespace
} // namespace cx::testing

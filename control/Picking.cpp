/*
 * Casts single rays through the ray kernel for the interactive tools: the camera ray through a
 * view pixel for picking, and a downward ray from the eye for the camera height. Both run inside
 * WithStableScene with their own generator and thread context. Both take a fresh pass value, so
 * they use the current settings and camera. A pick then feeds the material lookup, which follows
 * an alias, and the hover read-out.
 */
#include "control/Picking.h"

#include <cmath>

#include "control/Navigation.h"
#include "control/PassValue.h"
#include "control/Worker.h"
#include "maths/ThreadRandom.h"
#include "render/RayKernel.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"
#include "text/FormatText.h"

namespace cx {

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

double DistanceBetween(const TVec3& a, const TVec3& b)
{
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

bool PickPoint(const TDocument& doc, int32_t x, int32_t y, TPick& pick)
{
    // Cleared first, so a miss or any early return leaves the no-hit defaults.
    pick = TPick{};
    if (doc.Camera.ViewWidth <= 0 || doc.Camera.ViewHeight <= 0) return false;
    ClampToView(x, y, doc.Camera.ViewWidth, doc.Camera.ViewHeight);
    WithStableScene([&] {
        const TScene& scene = doc.Scene;
        const TPassInputs in = TakePassInputs(doc);
        if (in.Rays == nullptr || scene.Triangles.Empty()) return;
        TThreadRandom random(GetTickCount32());
        TThreadContext ctx{};
        ctx.Random = &random;
        // Row-major pixel index: pixel (3, 2) in a 100-pixel-wide view is 203.
        ctx.PixelIndex = doc.Camera.ViewWidth * y + x;
        if (!TraceRay(in, ctx, true)) return;
        pick.Hit = true;
        pick.Triangle = ctx.HitTriangle;
        pick.Point = ctx.HitPoint;
        pick.Point.w = 0;
        pick.RayDirection = ctx.RayDir;
        pick.Distance = DistanceBetween(ctx.HitPoint, doc.Camera.CameraOrigin);
        pick.BackFace = ctx.BackFace;
        pick.HitCos = ctx.HitCos;
        if (ctx.HitTriangle) {
            pick.Material = ctx.BackFace ? ctx.HitTriangle->BackMaterial : ctx.HitTriangle->FrontMaterial;
            pick.OtherMaterial =
                ctx.BackFace ? ctx.HitTriangle->FrontMaterial : ctx.HitTriangle->BackMaterial;
        }
    });
    return pick.Hit;
}

TMaterial* PickedMaterial(TDocument& doc, const TPick& pick, bool otherSide)
{
    if (!pick.Hit) return nullptr;
    TMaterial* m = otherSide ? pick.OtherMaterial : pick.Material;
    if (m && m->AliasOf >= 0) {
        // Alias numbers sit 2 below their slot in the material list; when that slot is empty, the
        // picked material is kept.
        TMaterial* target = doc.Scene.Materials.At(m->AliasOf + 2);
        if (target) m = target;
    }
    return m;
}

std::string HoverText(const TPick& pick, TModelUnit unit, int32_t x, int32_t y)
{
    if (!pick.Hit) return std::string();
    const double distance = ConvertLength(float(pick.Distance), TModelUnit(0), unit);
    const std::string material = pick.Material ? pick.Material->Name : std::string();
    // The angle is measured from the surface, not the normal: a cosine of 1 gives 90 degrees and a
    // cosine of 0 gives 0.
    const double angle = 90.0 - std::acos(std::clamp(double(pick.HitCos), -1.0, 1.0)) * kRadToDeg;
    std::optional<std::string> text = FormatValue(
        "Camera Distance to Point = %.2n %s  |  %s (%s)  |  Hit Angle=%.1n\xC2\xB0 | "
        "Hit Point=%.3n, %.3n, %.3n  |  X=%d Y=%d",
        distance, ModelUnitName(unit), material, std::string(pick.BackFace ? "back" : "front"), angle,
        double(pick.Point.x), double(pick.Point.y), double(pick.Point.z), int64_t(x), int64_t(y));
    return text.value_or(std::string());
}

bool DropCameraHeight(const TDocument& doc, const TVec3& eye, float& y)
{
    bool ran = WithStableScene([&] {
        // Set before any ray is cast, so a missing kernel scene or a miss leaves exactly
        // EyeHeight.
        y = EyeHeight;
        const TPassInputs in = TakePassInputs(doc);
        if (in.Rays == nullptr) return;
        TThreadRandom random(GetTickCount32());
        TThreadContext ctx{};
        ctx.Random = &random;
        // The origin is lifted 0.001 above the eye, so a surface at the eye's own height still
        // lies below the ray start.
        ctx.RayOrigin = eye + Vec3(0, 0.001f, 0);
        ctx.RayOrigin.w = 0;
        ctx.RayDir = Vec3(0, -1, 0);
        if (TraceRay(in, ctx, false)) y = ctx.HitPoint.y + EyeHeight;
    });
    return ran;
}

} // namespace cx

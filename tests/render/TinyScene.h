#pragma once
// Tiny hand-built scenes for the light-transport tests: a scene of the test's
// own (quads with their own corners, materials added to its list), a render
// session of its own with the ray-kernel scene built on it, and the render
// settings the integrators read put to known values over the start values of
// a process reset. A test hands the integrators the value of a pass over its
// scene started after its settings (Inputs()).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/PassValue.h"
#include "control/SunSky.h"
#include "maths/ThreadRandom.h"
#include "render/DirectLight.h"
#include "render/Renderer.h"
#include "render/Scatter.h"
#include "render/ThreadContext.h"
#include "render/TraceMath.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"

namespace cx::testing {

class TinyScene : public ::testing::Test
{
  protected:
    TinyScene() : scene(ownScene_), session(ownSession_) {}
    // Builds in the given scene and session instead (the program's, for code
    // that reaches no other).
    TinyScene(TScene& use, TRenderSession& useSession) : scene(use), session(useSession) {}

    void SetUp() override
    {
        CreateDefaultMaterials(scene);
        random = std::make_unique<TThreadRandom>(20261213u);
        ProgramDocument.Settings.IlluminationFlags = 0;
        ProgramDocument.Settings.DirectIllumination = false;
        ProgramDocument.Settings.FasterShadows = false;
        ProgramDocument.Settings.PerformanceMode = false;
        ProgramDocument.Settings.FogEnabled = false;
        ProgramDocument.Settings.MaxPathDepth = 0;
        ProgramDocument.Settings.MaxReflectDepth = 25;
        ProgramDocument.Settings.MaxRefractDepth = 100;
        ProgramDocument.Settings.SunIntensity = ProgramDocument.Settings.SkyIntensity =
            ProgramDocument.Settings.EnvMapIntensity = ProgramDocument.Settings.AmbientIntMult = 1.0f;
        ProgramDocument.Settings.SunColor = Vec3(1.0f, 0.9f, 0.8f);
        ProgramDocument.Settings.GroundColor = Vec3(0.6f, 0.7411765f, 0.5647059f);
        ProgramDocument.Settings.CullUndergroundBackFaces = false;
        ProgramDocument.Settings.ShowWatermark = false;
        ProgramDocument.Camera.CameraOrigin = Vec3(0, 0, 0);
        // the sun straight overhead
        ProgramDocument.Settings.DirectSunAngles = true;
        ProgramDocument.Sun.SolarElevation = 90.0;
        ProgramDocument.Sun.SolarAzimuth = 180.0;
        ComputeSkyCoefficients(ProgramDocument);
    }
    // A scene of its own again (the ray-kernel scene built on the last one freed).
    void ResetScene()
    {
        session.Rays.Free();
        scene.Reset();
        CreateDefaultMaterials(scene);
    }

    TMaterial* AddMaterial(const std::string& name, TVec3 color = Vec3(1, 1, 1))
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        p->Color = color;
        p->TrueColor = color;
        p->ListIndex = scene.Materials.Add(std::move(m));
        return p;
    }

    int32_t AddTriangle(TVec3 a, TVec3 b, TVec3 c, TMaterial* front, int32_t group = 0,
                        TMaterial* back = nullptr)
    {
        const int32_t v = int32_t(scene.Vertices.size());
        scene.Vertices.push_back(a);
        scene.Vertices.push_back(b);
        scene.Vertices.push_back(c);
        TTriangle t(scene, v, v + 1, v + 2, front);
        t.GroupId = group;
        t.HasFront = true;
        if (back) t.BackMaterial = back;
        const int32_t i = scene.Triangles.Add(t);
        scene.Triangles[i].Index = i;
        return i;
    }

    // A horizontal square of half size h at height y; its front faces up
    // unless `down`.
    void Square(float y, float h, TMaterial* m, bool down = false, float cx = 0, float cz = 0,
                int32_t group = 0, TMaterial* back = nullptr)
    {
        const TVec3 a = Vec3(cx - h, y, cz - h), b = Vec3(cx + h, y, cz - h), c = Vec3(cx + h, y, cz + h),
                    d = Vec3(cx - h, y, cz + h);
        if (!down) {
            AddTriangle(a, c, b, m, group, back);
            AddTriangle(a, d, c, m, group, back);
        } else {
            AddTriangle(a, b, c, m, group, back);
            AddTriangle(a, c, d, m, group, back);
        }
    }

    void Build()
    {
        ComputeSceneBounds(ProgramDocument.Settings, scene);
        BuildLightList(scene);
        session.BuildRayScene(scene);
    }

    // The value of a pass over the scene started now.
    TPassInputs Inputs() { return TakePassInputs(ProgramDocument, scene, session); }

    // A context standing at the start of a pixel's path, with its ray,
    // stopped by the session's control.
    TThreadContext Start(TVec3 origin, TVec3 dir, bool primary = true)
    {
        TThreadContext ctx{};
        ctx.Random = random.get();
        ctx.Control = &session.Control;
        ctx.RayOrigin = origin;
        ctx.RayDir = Normalize(dir);
        ctx.PrimaryRay = primary;
        ctx.Alpha = 1.0f;
        ctx.MediumIOR = 1.0002927f;
        ctx.HitTriangle = nullptr;
        ctx.HitDistance = trace::kInf;
        return ctx;
    }

    TVec4 Shoot(TVec3 origin, TVec3 dir, bool primary = true)
    {
        TThreadContext ctx = Start(origin, dir, primary);
        return PathRadiance(Inputs(), ctx, false);
    }

    // A context standing at the first hit of the ray.
    TThreadContext HitFrom(TVec3 origin, TVec3 dir)
    {
        TThreadContext ctx = Start(origin, dir);
        EXPECT_TRUE(TraceRay(Inputs(), ctx, false));
        return ctx;
    }

    // every test starts from the start values and gives the settings back
    test_support::TProcessStateScope processState_;
    TScene ownScene_;
    TScene& scene;
    // (after the scene: its ray-kernel scene goes first)
    TRenderSession ownSession_;
    TRenderSession& session;
    std::unique_ptr<TThreadRandom> random;
};

} // namespace cx::testing

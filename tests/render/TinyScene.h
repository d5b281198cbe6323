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
#include "tests/common/TestDocument.h"

namespace cx::testing {

class TinyScene : public test_support::TDocumentTest
{
  protected:
    TinyScene() : scene(ownScene_), session(ownSession_) {}
    // Builds in the test's document's scene and session instead (for code
    // that reaches no other).
    struct TInTheDocument
    {
    };
    explicit TinyScene(TInTheDocument) : scene(doc.Scene), session(doc.Session()) {}

    void SetUp() override
    {
        CreateDefaultMaterials(scene);
        random = std::make_unique<TThreadRandom>(20261213u);
        doc.Settings.IlluminationFlags = 0;
        doc.Settings.DirectIllumination = false;
        doc.Settings.FasterShadows = false;
        doc.Settings.PerformanceMode = false;
        doc.Settings.FogEnabled = false;
        doc.Settings.MaxPathDepth = 0;
        doc.Settings.MaxReflectDepth = 25;
        doc.Settings.MaxRefractDepth = 100;
        doc.Settings.SunIntensity = doc.Settings.SkyIntensity = doc.Settings.EnvMapIntensity =
            doc.Settings.AmbientIntMult = 1.0f;
        doc.Settings.SunColor = Vec3(1.0f, 0.9f, 0.8f);
        doc.Settings.GroundColor = Vec3(0.6f, 0.7411765f, 0.5647059f);
        doc.Settings.CullUndergroundBackFaces = false;
        doc.Settings.ShowWatermark = false;
        doc.Camera.CameraOrigin = Vec3(0, 0, 0);
        // the sun straight overhead
        doc.Settings.DirectSunAngles = true;
        doc.Sun.SolarElevation = 90.0;
        doc.Sun.SolarAzimuth = 180.0;
        ComputeSkyCoefficients(doc);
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

    // A lamp's material, switched on, of the power (35) that lights a point a
    // metre straight below it by 1 / 1 m^2, held to that nearer than a metre
    // when `lowPower`.
    TMaterial* AddLamp(const std::string& name = "lamp", TVec3 color = Vec3(1, 1, 1), bool lowPower = true)
    {
        TMaterial* m = AddMaterial(name, color);
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmitterPower = 35.0f;
        m->LowPower = lowPower;
        return m;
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
        ComputeSceneBounds(doc.Settings, scene);
        BuildLightList(scene);
        session.BuildRayScene(scene);
    }

    // The value of a pass over the scene started now.
    TPassInputs Inputs() { return TakePassInputs(doc, scene, session); }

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
    test_support::TProcessStateScope processState_{doc};
    TScene ownScene_;
    TScene& scene;
    // (after the scene: its ray-kernel scene goes first)
    TRenderSession ownSession_;
    TRenderSession& session;
    std::unique_ptr<TThreadRandom> random;
};

} // namespace cx::testing

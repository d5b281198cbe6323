// Closed-form references of light through instanced copies and from them (ClosedForms_test.cpp
// says how the frame works): the ray kernel places a template's triangles
// once where the template stands and once for each object placed from it,
// and its shadow queries meet those copies through the template's own mesh.
#include <cmath>
#include <list>
#include <string>

#include "codecs/VecImage.h"
#include "scene/Instances.h"
#include "scene/Surface.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class InstancedCopies : public ClosedForm
{
};

// A floor of linear colour rho under the sun straight overhead (no sky),
// below a pane template of transparency t and linear colour K that stands
// at the height 50 and is placed once more at 30: the sun's light passes
// both copies, rho S (K t)^2; the shadow query meets the copies in the
// template's mesh, and the walk from the lower copy meets the same triangle
// in the upper one. A second template without triangles, placing nothing,
// changes nothing. Without the placed object the sun passes one pane,
// rho S K t.
TEST_F(InstancedCopies, TheSunPassesEveryPlacedCopyOfAPane)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f), paneColour = Albedo(0.9f, 0.5f, 0.7f);
    const TLanes rho = LinearOf(floorColour), K = LinearOf(paneColour);
    const double S[3] = {Linear(doc.Settings.SunColor.x), Linear(doc.Settings.SunColor.y),
                         Linear(doc.Settings.SunColor.z)};
    const double t = 0.6f;
    uint32_t seed = 1301;
    for (const bool placed : {true, false}) {
        ResetScene();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        TMaterial* pane = AddMaterial("pane", paneColour);
        pane->Transparency = static_cast<float>(t);
        const int32_t first = scene.Triangles.Count();
        Square(0, 1000, pane, true);
        TemplateMembers(first, 7);
        const TVec3 box = Vec3(1, 1, 1);
        scene.Instances.Templates = {TemplateAt(7, Vec3(0, 50, 0), box), TemplateAt(8, Vec3(0, 70, 0), box)};
        scene.Instances.Objects.clear();
        if (placed) scene.Instances.Objects.push_back(ObjectAt(0, Vec3(0, 30, 0)));
        Build();
        DirectLightOnly(IllumSun);
        Look(Vec3(3, 10, 4), 90.0f);
        const int copies = placed ? 2 : 1;
        const double f[3] = {std::pow(K[0] * t, copies), std::pow(K[1] * t, copies),
                             std::pow(K[2] * t, copies)};
        ExpectReference(Render(20, seed++),
                        Lanes(rho[0] * S[0] * f[0], rho[1] * S[1] * f[1], rho[2] * S[2] * f[2], 0.0),
                        placed ? "the sun through two copies of a pane" : "the sun through one pane");
    }
}

// A template's own lamp lights from where the kernel shows it. The build
// moves a template's triangles to be centred at the origin and the kernel
// places them back at the template's box centre; a lamp among them, 1 m
// above a floor of linear colour rho (low power), lights the floor below by
// rho / 1^2, by both integrators, as a plain lamp there does. Its template
// is found by the number the build gave the triangle, or by its key when
// that number is beyond the templates or names another. Relief on it is
// read where the sample point lies on its triangles: a texture of grey
// texels 0.1 then 0.6 along u, at the bump level 2, tilts its normal over
// the step between them by (0.6 - 0.1) 2 = 1, to a cosine of 1 / sqrt(2)
// with the way down (ClosedFormRarerSurfaces_test.cpp says how), which the
// path tracer's estimator takes its beam with.
TEST_F(InstancedCopies, ATemplatesOwnLampLightsFromWhereItIsSeen)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(floorColour);
    const float metre = kInchesPerMetre;
    struct Case
    {
        const char* name;
        int32_t number;  // the triangles' template number
        bool otherFirst; // another template before the lamp's
        bool relief = false;
    } cases[] = {
        {"a lamp of its template's number", 0, false},
        {"a lamp numbered beyond the templates", 5, false},
        {"a lamp numbered by another template", 0, true},
        {"a lamp with relief", 0, false, true},
    };
    uint32_t seed = 1311;
    for (const Case& c : cases) {
        ResetScene();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        TMaterial* m = AddLamp();
        const int32_t first = scene.Triangles.Count();
        // the lamp's triangles as the build leaves them, centred at the origin
        Square(0, 0.01f, m, true, 0, 0, 7);
        TemplateMembers(first, 7, c.number);
        if (c.relief) {
            // texel 4 of 8, the first of the lighter ones, across the lamp
            pictures_.emplace_back(8, 1, TImageFormat::A32R32G32B32F);
            TXKTSingleImage& steps = pictures_.back();
            for (int x = 0; x < 8; ++x) {
                const float g = x < 4 ? 0.1f : 0.6f;
                steps.SetPixelFP(x, 0, TColorFPRec{g, g, g, 1});
            }
            steps.UpdateSize();
            m->TextureImage = &steps;
            m->TextureWidth = 8;
            m->TextureHeight = 1;
            m->HasTexture = true;
            m->BumpLevel = 2.0f;
            scene.NoNormals = false;
            scene.Normals.resize(scene.Vertices.size());
            for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
                for (int k = 0; k < 3; ++k) {
                    const int32_t v = scene.Triangles[i].VertexIndex[k];
                    const TVec3& p = scene.Vertices[static_cast<size_t>(v)];
                    scene.Normals[static_cast<size_t>(v)] = scene.Triangles[i].Normal;
                    scene.Triangles[i].NormalIndex[k] = v;
                    scene.Triangles[i].FrontUV[k] = static_cast<int32_t>(scene.TexCoords.size());
                    scene.TexCoords.push_back(TVec2{4.5f / 8 + 3 * p.x, 0.5f + 3 * p.z});
                }
            ComputeTangents(scene);
        }
        scene.Instances.Templates.clear();
        if (c.otherFirst) scene.Instances.Templates.push_back(TemplateAt(8, Vec3(0, 500, 0), Vec3(1, 1, 1)));
        scene.Instances.Templates.push_back(TemplateAt(7, Vec3(3, metre, 4), Vec3(0.01f, 0, 0.01f)));
        Build();
        DirectLightOnly(IllumLights);
        Look(Vec3(3, 10, 4), 90.0f);
        if (c.relief) {
            const double k = 1.0 / std::sqrt(2.0);
            ExpectReference(Render(20, seed), Lanes(rho[0] * k, rho[1] * k, rho[2] * k, 0.0), c.name);
        } else {
            const TLanes lit = Lanes(rho[0], rho[1], rho[2], 0.0);
            ExpectBoth(20, seed, lit, lit, c.name);
        }
        seed += 2;
    }
}

} // namespace
} // namespace cx::testing

#include "scene/Lights.h"

#include <algorithm>

#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Triangle.h"

namespace cx {

void TLights::Clear()
{
    EmitterTriangleCount = 0;
    PortalCount = 0;
    LightCount = 0;
    LightsOnCount = 0;
    Items.clear();
    Emitters.clear();
}

namespace {

bool IsLightTriangle(const TTriangle& t)
{
    const TMaterial* f = t.FrontMaterial;
    const TMaterial* b = t.BackMaterial;
    if (f && f->IsPortal) return true;
    if (f && f->Emitting && EmitsToward(*f, false)) return true;
    if (b && b->Emitting && EmitsToward(*b, true)) return true;
    return false;
}

// Above this many unsorted emitters the exchange sort's quadratic time would
// stall the load (millions of emitting grass blades appended after the model);
// such a list is sorted stably instead, which differs only in the order inside
// a group.
constexpr size_t MaxExchangeSort = 20000;

// The order a pairwise exchange sort (i < j, swap when key[j] < key[i]) leaves.
// That sort is not stable, and the first triangle of a group decides its power
// and kind, so its exact order is kept. Lists from the readers are already in
// group order, which is checked in one pass before anything is sorted.
void ExchangeSortByGroup(std::vector<TTriangle*>& v)
{
    const size_t n = v.size();
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i)
        sorted = v[i - 1]->GroupId <= v[i]->GroupId;
    if (sorted) return;
    if (n > MaxExchangeSort) {
        std::stable_sort(v.begin(), v.end(),
                         [](const TTriangle* a, const TTriangle* b) { return a->GroupId < b->GroupId; });
        return;
    }
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (v[j]->GroupId < v[i]->GroupId) std::swap(v[i], v[j]);
}

} // namespace

void BuildLightList(TScene& scene)
{
    TLights& lights = scene.Lights;
    lights.EmitterTriangleCount = 0;
    lights.Emitters.clear();
    lights.Items.clear();

    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        TTriangle& t = scene.Triangles[i];
        t.Light = nullptr;
        if (IsLightTriangle(t)) lights.Emitters.push_back(&t);
    }
    lights.EmitterTriangleCount = int32_t(lights.Emitters.size());
    ExchangeSortByGroup(lights.Emitters);

    // group; the links into Items are set only once Items is complete
    for (size_t k = 0; k < lights.Emitters.size(); ++k) {
        TTriangle* t = lights.Emitters[k];
        if (k == 0 || t->GroupId != lights.Emitters[k - 1]->GroupId) lights.Items.emplace_back();
        lights.Items.back().LightTriangles.push_back(t);
    }

    lights.LightCount = int32_t(lights.Items.size());
    lights.PortalCount = 0;
    lights.LightsOnCount = 0;
    for (TLight& light : lights.Items) {
        const TTriangle* first = light.LightTriangles.front();
        const TMaterial* f = first->FrontMaterial;
        const TMaterial* b = first->BackMaterial;
        if (f && f->IsPortal)
            ++lights.PortalCount;
        else if (f && f->EmitterEnabled)
            ++lights.LightsOnCount;
        light.TriangleCount = int32_t(light.LightTriangles.size());
        light.Area = 0;
        light.Box = TBoundingBox{};
        for (TTriangle* t : light.LightTriangles) {
            t->Light = &light;
            light.Area += t->Area(scene);
            for (int c = 0; c < 3; ++c)
                ExtendBox(light.Box, scene.Vertices[size_t(t->VertexIndex[c])]);
        }
        UpdateBoxMetrics(light.Box);
        light.Area = std::max(light.Area, 1.0f);
        light.AreaM2 = std::max(ConvertArea(light.Area, muInch, muMeter), 1e-6f);
        light.AreaFt2 = std::max(ConvertArea(light.Area, muInch, muFeet), 1e-6f);
        light.InvAreaFt2 = 1.0f / light.AreaFt2;
        if (f && f->Emitting)
            light.Power = f->EmitterPower;
        else if (b && b->Emitting)
            light.Power = b->EmitterPower;
        else
            light.Power = 1.0f;
    }
}

std::string LightCountText(const TLights& lights)
{
    return FormatNumberN(lights.PortalCount, 0) + " portal(s)  +  " + FormatNumberN(lights.LightsOnCount, 0) +
           "/" + FormatNumberN(lights.LightCount - lights.PortalCount, 0) + " light(s)";
}

} // namespace cx

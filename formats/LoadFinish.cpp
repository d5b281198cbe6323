#include "formats/LoadFinish.h"

#include <algorithm>

#include "formats/BufferedStreamReader.h"
#include "formats/MaterialFile.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/LargeArrays.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/TexCoords.h"
#include "scene/Triangle.h"

namespace cx {

void ComputeSectionBounds(TScene& scene)
{
    const int32_t planeCount = int32_t(scene.SectionPlanes.size());
    if (planeCount == 0) return;
    for (TSectionPlanes& p : scene.SectionPlanes) {
        p.Bounds = TBoundingBox{};
        if (!scene.RootSections) p.IsRoot = true;
    }
    const size_t vcount = scene.Vertices.size();
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        int32_t g = t.SectionIndex;
        // a parent is always read before its child, so the walk goes down in
        // index and ends; anything else in the links is cut off
        while (g >= 0 && g < planeCount) {
            TSectionPlanes& p = scene.SectionPlanes[size_t(g)];
            for (int k = 0; k < 3; ++k)
                if (t.VertexIndex[k] >= 0 && size_t(t.VertexIndex[k]) < vcount)
                    ExtendBox(p.Bounds, scene.Vertices[size_t(t.VertexIndex[k])]);
            const int32_t parent = p.ParentIndex;
            g = parent < g ? parent : -1;
        }
    }
    for (TSectionPlanes& p : scene.SectionPlanes) {
        UpdateBoxMetrics(p.Bounds);
        if (p.IsRoot) continue;
        // an empty group has no box to move the plane to (its corner would be
        // infinite and the plane NaN): it keeps the plane as read
        if (!(p.Bounds.Min.x <= p.Bounds.Max.x)) continue;
        const TVec3 c{p.Bounds.Min.x, p.Bounds.Min.y, p.Bounds.Max.z, 0};
        p.Plane.w -= Dot(p.Plane, c);
    }
}

namespace {

void EmptyStoreAfterStop(ModelReadState& state)
{
    TScene& scene = *state.Scene;
    // Nothing of the model is left, and the counts that grass and the
    // statistics go by say so too.
    scene.ClearGeometry();
    scene.ClearMaterials();
    CreateDefaultMaterials(scene);
    state.VertexCount = 0;
    state.NormalCount = 0;
    state.TexCoordCount = 0;
}

// The readers grow the arrays ahead of what they fill; the rest goes (its
// memory back to the system, without copying what stays).
template <class A> void TrimTo(A& a, int32_t count)
{
    if (count >= 0 && size_t(count) < a.size()) TrimLarge(a, size_t(count));
}

// A model without normals: face normals at every corner and the default
// texture coordinates, front (0,0) (0,1) (1,0), back (1,1) (1,0) (0,1).
void DefaultNormalsAndCoordinates(TScene& scene)
{
    const size_t n = size_t(scene.Triangles.Count());
    ReserveLarge(scene.Normals, 3 * n);
    ReserveLarge(scene.TexCoords, 6 * n);
    scene.Normals.assign(3 * n, TVec3{});
    scene.TexCoords.assign(6 * n, TVec2{});
    int32_t t = 0, k = 0;
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        TTriangle& tri = scene.Triangles[i];
        static const TVec2 front[3] = {{0, 0}, {0, 1}, {1, 0}};
        static const TVec2 back[3] = {{1, 1}, {1, 0}, {0, 1}};
        for (int c = 0; c < 3; ++c) {
            tri.FrontUV[c] = t + c;
            tri.BackUV[c] = t + 3 + c;
            tri.NormalIndex[c] = k + c;
            scene.TexCoords[size_t(t + c)] = front[c];
            scene.TexCoords[size_t(t + 3 + c)] = back[c];
            scene.Normals[size_t(k + c)] = tri.Normal;
        }
        t += 6;
        k += 3;
    }
}

void FixUpMaterials(TScene& scene, TModelUnit unit)
{
    for (auto& mp : scene.Materials) {
        TMaterial& m = *mp;
        if (m.AliasOf >= 0 || m.IsGrass || m.IsPortal || m.IsBgnd || m.IsEnv || m.Emitting || m.HasTexture)
            continue;
        if (m.Transparency > 0.5f && m.Refraction < 0.0001f) m.Shininess = 1.034f;
        if (m.Glossiness > 0.0001f) RecreateUVs(scene, m, true, unit);
    }
}

} // namespace

void FinishModelLoad(ModelReadState& state)
{
    TScene& scene = *state.Scene;
    state.MtlFilesRead.clear();
    scene.ModelTriangleCount = scene.Triangles.Count();
    state.Reader.reset();
    ReportLoadProgress(state, 100, 100);

    if (state.Control->StopRequested.load()) {
        EmptyStoreAfterStop(state);
        return;
    }

    TrimTo(scene.Vertices, state.VertexCount);
    TrimTo(scene.Normals, state.NormalCount);

    scene.NoNormals = state.NormalCount == 0;
    if (scene.NoNormals && !scene.Triangles.Empty()) {
        DefaultNormalsAndCoordinates(scene);
        scene.NoNormals = false;
    } else if (!scene.NoNormals) {
        TrimTo(scene.TexCoords, state.TexCoordCount);
    }

    // the coordinates as read are the originals until something changes them
    std::vector<TVec2>().swap(scene.OriginalTexCoords);
    scene.ModelVertexCount = int32_t(scene.Vertices.size());

    ComputeSceneBounds(state.Doc->Settings, scene);
    ComputeSectionBounds(scene);
    ComputeMaterialExtents(scene);

    {
        // Every texture-coordinate change below asks for the tangent frames:
        // they are built once, when this block ends. The faces of each
        // material are indexed once for all materials.
        TangentBatch tangents;
        TexCoordBatch coordinates;
        FixUpMaterials(scene, state.Unit);
        ApplyMaterialLibrary(state.Doc->Settings, scene, *state.Control, state.Unit, state.Notes);
        ComputeTangents(scene);
    }
    BuildLightList(scene);
    state.Doc->Settings.ModelHasLights = scene.Lights.LightsOnCount > 0;
}

} // namespace cx

/*
 * Fills the preview's vertex arrays from the scene store and decides what a paint must redo. A
 * full BuildGLModel rebuilds ViewportIndexLists first; a colours-only build keeps them. It then
 * sizes each array to three entries per listed triangle and fills it through ForEachListed, which
 * walks the lists in order, so entry e of every array belongs to the same corner. FillGroups
 * records each list's span and textures in that same order. GLSideColor and GLSideTexture hold the
 * per-side rules that the fill and group passes share, and PlanGLUpdate turns update-mask bits
 * into the steps of one paint.
 */
#include "control/GLModel.h"

#include <cmath>
#include <new>

#include "control/WindowPorts.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/ProcessState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

namespace cx {

void TGLModel::Reset()
{
    Positions.clear();
    Normals.clear();
    FrontColors.clear();
    BackColors.clear();
    FrontTexCoords.clear();
    BackTexCoords.clear();
    Groups.clear();
    Built = false;
    DisplayListStale = false;
}

namespace {

bool HasTextureEntry(const TDocument& doc, const TMaterial* m)
{
    // A material counts as textured only with an image and an index inside the scene's texture
    // table; an index outside it gives the plain material colour instead.
    return m && m->TextureImage && m->TextureIndex >= 0 &&
           size_t(m->TextureIndex) < doc.Scene.Textures.size();
}

bool ValidIndex(int32_t i, size_t size)
{
    return i >= 0 && size_t(i) < size;
}

// Sizes one array to n entries, then asks the memory monitor. A stop that
// was already set when the build began (the user's earlier Stop) does not
// end it: only low memory, or a stop raised while it runs.
template <class T> bool SizeArray(TPassControl& control, std::vector<T>& a, size_t n, bool stopAtStart)
{
    try {
        a.resize(n);
    } catch (const std::bad_alloc&) {
        // On failure the array is emptied, its storage given back and the stop flag raised, as low
        // memory would.
        a.clear();
        a.shrink_to_fit();
        control.StopRequested = true;
        return false;
    }
    // Stop already set at the start and memory fine: true. Stop raised during the build: false.
    // Low memory: flag set, false.
    if (CheckMemory(control))
        control.StopRequested = true;
    else if (!control.StopRequested || stopAtStart)
        return true;
    return false;
}

size_t ListedTriangles(const TDocument& doc)
{
    size_t n = 0;
    for (const auto& list : doc.Scene.ViewportIndexLists)
        n += list.size();
    return n;
}

// Calls f(triangle, first entry) for every listed triangle in array order.
template <class F> void ForEachListed(const TDocument& doc, F&& f)
{
    const TScene& scene = doc.Scene;
    size_t entry = 0;
    for (const auto& list : scene.ViewportIndexLists)
        for (int32_t index : list) {
            f(scene.Triangles[index], entry);
            // Entries advance by three per triangle across all lists: lists of 2 and 1 triangles
            // give entries 0, 3 and 6.
            entry += 3;
        }
}

void FillPositions(const TDocument& doc, std::vector<TVec4>& positions)
{
    const TScene& scene = doc.Scene;
    ForEachListed(doc, [&scene, &positions](const TTriangle& t, size_t e) {
        for (int k = 0; k < 3; ++k) {
            const TVec3& p = scene.Vertices[size_t(t.VertexIndex[k])];
            positions[e + size_t(k)] = TVec4{p.x, p.y, p.z, 1};
        }
    });
}

void FillNormals(const TDocument& doc, std::vector<TVec4>& normals)
{
    const TScene& scene = doc.Scene;
    ForEachListed(doc, [&scene, &normals](const TTriangle& t, size_t e) {
        // Whether the triangle has normals of its own is judged by corner 0 alone; other corners
        // with bad indices still fall back one by one.
        const bool own = ValidIndex(t.NormalIndex[0], scene.Normals.size());
        for (int k = 0; k < 3; ++k) {
            // a corner without a normal of its own takes the face normal
            const int32_t i = t.NormalIndex[k];
            const TVec3& n = own && ValidIndex(i, scene.Normals.size()) ? scene.Normals[size_t(i)] : t.Normal;
            normals[e + size_t(k)] = TVec4{n.x, n.y, n.z, 1};
        }
    });
}

void FillColors(const TDocument& doc, std::vector<TVec4>& out, bool front)
{
    ForEachListed(doc, [&](const TTriangle& t, size_t e) {
        const TVec4 c = GLSideColor(doc, t, front ? t.FrontMaterial : t.BackMaterial);
        // One colour per side, copied to all three corners.
        out[e] = out[e + 1] = out[e + 2] = c;
    });
}

void FillTexCoords(const TDocument& doc, std::vector<TVec2>& out, bool front)
{
    const TScene& scene = doc.Scene;
    // Sides without coordinates of their own get one corner of the texture
    // each; the back turns the other way round.
    static constexpr TVec2 frontDefault[3] = {{0, 0}, {1, 0}, {0, 1}};
    static constexpr TVec2 backDefault[3] = {{0, 0}, {0, 1}, {1, 0}};
    const TVec2* fallback = front ? frontDefault : backDefault;
    ForEachListed(doc, [&](const TTriangle& t, size_t e) {
        const int32_t* uv = front ? t.FrontUV : t.BackUV;
        // As with normals, corner 0 decides whether the side's own coordinates are used at all.
        const bool own = ValidIndex(uv[0], scene.TexCoords.size());
        for (int k = 0; k < 3; ++k)
            out[e + size_t(k)] = own && ValidIndex(uv[k], scene.TexCoords.size())
                                     ? scene.TexCoords[size_t(uv[k])]
                                     : fallback[k];
    });
}

void FillGroups(const TDocument& doc, std::vector<TGLGroup>& groups)
{
    const TScene& scene = doc.Scene;
    groups.clear();
    groups.reserve(scene.ViewportIndexLists.size());
    int32_t first = 0;
    for (const auto& list : scene.ViewportIndexLists) {
        TGLGroup g;
        g.First = first;
        // Counts are array entries, and First is their running sum: lists of 4 and 2 triangles
        // give groups (0, 12) and (12, 6), matching the fill order.
        g.Count = int32_t(list.size() * 3);
        // An empty list still gets a group, with Count 0 and GLNoTexture on both sides, so group i
        // stays list i.
        if (!list.empty()) {
            const TTriangle& t = scene.Triangles[list.front()];
            g.FrontTexture = GLSideTexture(doc, t, t.FrontMaterial);
            g.BackTexture = GLSideTexture(doc, t, t.BackMaterial);
        }
        groups.push_back(g);
        first += g.Count;
    }
}

} // namespace

TVec4 GLSideColor(const TDocument& doc, const TTriangle& t, const TMaterial* m)
{
    // A negative w marks a triangle with its own colour; that colour is drawn opaque and the
    // material is ignored.
    if (t.Color.w < 0) return TVec4{t.Color.x, t.Color.y, t.Color.z, 1};
    if (!m) return TVec4{1, 1, 1, 1};
    const float alpha = 1 - m->Transparency;
    if (HasTextureEntry(doc, m)) return TVec4{1, 1, 1, alpha};
    return TVec4{m->Color.x, m->Color.y, m->Color.z, alpha};
}

int32_t GLSideTexture(const TDocument& doc, const TTriangle& t, const TMaterial* m)
{
    if (t.Color.w < 0) return GLNoTexture;
    return HasTextureEntry(doc, m) ? m->TextureIndex : GLWhiteTexture;
}

bool BuildGLModel(TDocument& doc, bool coloursOnly)
{
    TScene& scene = doc.Scene;
    TGLModel& model = doc.GLModel();
    TPassControl& control = doc.Session().Control;
    // Read before any sizing, so SizeArray can tell the user's earlier Stop from one raised during
    // this build.
    const bool stopAtStart = control.StopRequested;
    // A colours-only build reuses the existing lists, so n still matches the positions and normals
    // filled before.
    if (!coloursOnly) BuildViewportIndexLists(scene);
    const size_t n = ListedTriangles(doc) * 3;
    if (!coloursOnly) {
        // Each array is sized and checked before it is filled; a false return leaves Groups as
        // they were, since FillGroups has not run.
        if (!SizeArray(control, model.Positions, n, stopAtStart)) return false;
        FillPositions(doc, model.Positions);
        if (!SizeArray(control, model.Normals, n, stopAtStart)) return false;
        FillNormals(doc, model.Normals);
    }
    if (!SizeArray(control, model.FrontColors, n, stopAtStart)) return false;
    FillColors(doc, model.FrontColors, true);
    if (!SizeArray(control, model.BackColors, n, stopAtStart)) return false;
    FillColors(doc, model.BackColors, false);
    if (!SizeArray(control, model.FrontTexCoords, n, stopAtStart)) return false;
    FillTexCoords(doc, model.FrontTexCoords, true);
    if (!SizeArray(control, model.BackTexCoords, n, stopAtStart)) return false;
    FillTexCoords(doc, model.BackTexCoords, false);
    FillGroups(doc, model.Groups);
    return true;
}

void ReleaseGLModelData(TDocument& doc)
{
    doc.GLModel().Built = false;
    // The store replaces the whole mask instead of adding bits to it.
    doc.State.GLUpdateMask.store(glTextures | glGeometry | glShadowMap);
    doc.Scene.ViewportIndexLists.clear();
}

void DeleteModelDisplayList(TDocument& doc)
{
    doc.GLModel().DisplayListStale = true;
}

TGLUpdatePlan PlanGLUpdate(int32_t mask)
{
    TGLUpdatePlan p;
    p.releaseModel = (mask & 1) != 0;
    p.releaseShadowMap = (mask & glShadowMap) != 0;
    p.rebuildGeometry = (mask & glGeometry) != 0;
    // The literal 1 is the release bit, so dropping the copy also asks for a rebuild.
    p.rebuild = (mask & (1 | glMaterials | glTextures)) != 0;
    // Only a mask of exactly glMaterials is colour-only; glMaterials together with glTextures
    // rebuilds everything and uploads textures.
    p.coloursOnly = mask == glMaterials;
    p.uploadTextures = p.rebuild && !p.coloursOnly;
    p.deleteDisplayList = p.rebuild || p.rebuildGeometry;
    return p;
}

void FallbackTextureSize(int32_t width, int32_t height, int32_t maxSize, int32_t& newWidth,
                         int32_t& newHeight)
{
    // the ratio in double precision, then single before it scales the side
    if (width > height) {
        newWidth = maxSize;
        // Example: 300x100 with maxSize 64 gives a ratio of about 0.2133, so the height is
        // trunc(21.33) = 21 and the result is 64x21.
        newHeight = TruncToInt(double(float(height) * float(double(maxSize) / double(width))));
    } else {
        newHeight = maxSize;
        // max(height, 1) keeps a zero height from dividing by zero; a 0x0 input ends as width 1,
        // height maxSize after the clamps.
        newWidth = TruncToInt(double(float(width) * float(double(maxSize) / double(std::max(height, 1)))));
    }
    // Keeps a very thin texture from scaling to zero on its short side.
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
}

} // namespace cx

// The OpenGL preview's copy of the model: six vertex attribute arrays in
// system memory built from the scene store, grouped by the texture pair of
// the triangles' two materials, the flags that say when the copy is stale,
// and what a set of GLUpdateMask bits asks the next paint to do. No OpenGL
// call is made here: the drawing (app/gl) owns every GL name.
//
// The copy is built and read only on the main thread while the scene store
// stands still (WithStableScene); ReleaseGLModelData runs on the worker at
// the start of a model load, when the main thread cannot be reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

struct TDocument;
class TMaterial;
class TTriangle;

// What a side of one group binds while it draws: an entry of the texture
// table (0, 1, ...), the white texture, or no texture at all (own-coloured
// triangles, whose colour stands alone).
inline constexpr int32_t GLWhiteTexture = -1;
inline constexpr int32_t GLNoTexture = -2;

// One group of ViewportIndexLists: its entries in the arrays and the
// textures of its two sides, taken from the group's first triangle.
struct TGLGroup
{
    int32_t First = 0; // first array entry (three per triangle)
    int32_t Count = 0; // array entries (three per triangle)
    int32_t FrontTexture = GLNoTexture;
    int32_t BackTexture = GLNoTexture;
};

// The preview's copy of the model. The arrays: three consecutive entries per
// listed triangle, group after group in the order of ViewportIndexLists.
// Positions and normals carry w = 1; colours are r, g, b, a.
struct TGLModel
{
    std::vector<TVec4> Positions;
    std::vector<TVec4> Normals;
    std::vector<TVec4> FrontColors;
    std::vector<TVec4> BackColors;
    std::vector<TVec2> FrontTexCoords;
    std::vector<TVec2> BackTexCoords;
    std::vector<TGLGroup> Groups;

    // The copy was built for the current model since the last release.
    std::atomic<bool> Built{false};
    // The display list of the older-driver path must go (asked where no GL
    // context is current; the next paint deletes it).
    std::atomic<bool> DisplayListStale{false};

    // Empties the arrays and clears the flags.
    void Reset();
};

// (Re)fills the arrays of the document's copy (TDocument::GLModel, made with
// the document; a process reset empties the program's) from its scene. With
// coloursOnly false it rebuilds ViewportIndexLists first and fills all six
// arrays; with coloursOnly true it keeps the lists, positions and normals
// and refills the colours and texture coordinates.
// Each array is sized, then the memory monitor is asked: low memory (or a
// stop raised while the build runs) sets StopRequested and ends the build
// at once; false then.
bool BuildGLModel(TDocument& doc, bool coloursOnly);

// The colour of one side of a triangle in the arrays: its own colour
// (opaque) when it carries one; white at 1 - transparency when the material
// has a texture (the texture gives the colour); else the material's colour
// at 1 - transparency. A side without material is opaque white.
TVec4 GLSideColor(const TDocument& doc, const TTriangle& t, const TMaterial* m);
// The texture a side binds (entry index, GLWhiteTexture or GLNoTexture).
int32_t GLSideTexture(const TDocument& doc, const TTriangle& t, const TMaterial* m);

// The copy is stale: its Built flag cleared, GLUpdateMask := 28 (textures,
// geometry, shadow map) and ViewportIndexLists emptied. No GL call: the
// model reader calls it on the worker before it reads a model.
void ReleaseGLModelData(TDocument& doc);
// The display list goes at the next paint.
void DeleteModelDisplayList(TDocument& doc);

// What one paint does for the bits it took from GLUpdateMask, in order.
struct TGLUpdatePlan
{
    bool releaseModel = false;     // bit 1: the copy is dropped
    bool releaseShadowMap = false; // bit 16: the shadow map is stale
    bool rebuildGeometry = false;  // bit 8: display list and the whole copy again
    bool uploadTextures = false;   // bits 1, 4, or 2 with others
    bool rebuild = false;          // any of bits 1, 2, 4
    bool coloursOnly = false;      // the mask is exactly 2
    bool deleteDisplayList = false;
};
TGLUpdatePlan PlanGLUpdate(int32_t mask);

// The size a texture is scaled to when the driver refuses it whole: its
// larger side becomes maxSize and the other keeps the aspect ratio
// (truncated; at least 1).
void FallbackTextureSize(int32_t width, int32_t height, int32_t maxSize, int32_t& newWidth,
                         int32_t& newHeight);

} // namespace cx

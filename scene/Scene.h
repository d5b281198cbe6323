// The scene: everything a model load puts in memory and the engine renders,
// in one object. A document (scene/Document.h) owns one and
// hands it on: the readers and the grass generator fill the scene they are
// given, the engine renders the scene its pass was given (render/PassInputs.h),
// and nothing in this library or the engine's reaches a process-wide scene.
//
// What belongs here:
//  - the triangles and the per-corner arrays they index (positions, normals,
//    texture coordinates as transformed and as read, tangent frames), the
//    model's own counts, the preview's index lists and the model's edges;
//  - the materials with the two default ones, and the texture table whose
//    pictures they borrow;
//  - the environment map with its state (as loaded and as placed);
//  - the light list and the component instances, which point into the
//    triangles;
//  - the section planes, the saved views with the animation values that go
//    with them;
//  - the model file it was read from, and what a model load takes from the
//    model file's header and keeps for the scene (the host's file, the
//    textures folder, the design view's size, the MTL library read).
// What does not: the render settings, the camera and the sun stay in their
// settings structs (scene/Global.h, CameraState.h, SunState.h), which a pass
// takes as a value of its own, and the model unit beside them in the document
// (scene/Document.h); the scene bounds are derived settings (SceneBounds)
// computed from it; the render buffers and run flags are the run's (runstate/RunState.h); what the engine
// derives from a scene (the ray-kernel scene, the light sub-paths) is the engine's.
//
// A scene is written on the worker (loads, grass) or on the main thread while
// no draw thread runs; draw threads only read it. Triangles point at
// materials, lights and each other's corners by address: nothing here may be
// copied, and a list only grows (or is cleared) while a ray-kernel scene
// built on it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "codecs/VecImage.h"
#include "maths/XKTVectors.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

namespace cx {

// One section plane of the model, in SectionPlanes in reading order.
struct TSectionPlanes
{
    TVec3 Plane;              // points p with (x, y, z) . p + w = 0
    TBoundingBox Bounds;      // box of the geometry of the plane's group (load finishing)
    int32_t ParentIndex = -1; // plane on top of the section stack when this one was read
    int32_t ChildIndex = -1;  // last plane read with this one as its parent
    int32_t Group = 0;        // GroupCounter when the plane was read; 0 without a group field
    bool IsRoot = false;      // read inside the root-sections block
};

// The environment map: the picture as loaded and how it is placed.
struct TEnvironmentMapState
{
    TXKTSingleImage Map;
    TVec3 Average{};
    bool Loaded = false;
    bool GammaCorrected = true;
    bool IsSkydome = false;
    bool FollowCamera = false;
    std::string FileName; // empty: the built-in map
    float Rotation = 180; // degrees
    float Tilt = 0;       // degrees
    int32_t Type = 0;     // 0 spherical, 1 square (angular), 3 panorama strip

    // No picture, start values.
    void Clear();
};

struct TScene
{
    TScene();
    TScene(const TScene&) = delete;
    TScene& operator=(const TScene&) = delete;

    // A number no other scene of the process has had: what is derived from a
    // scene (a render session's ray-kernel scene, render/RenderSession.h)
    // knows it by this, not by its address, which a later scene may take.
    uint64_t Serial() const { return Serial_; }

    // ---- geometry
    TTriangleList Triangles;
    TVec3Array Vertices;
    TVec3Array Normals;
    bool NoNormals = false;
    std::vector<TVec2> TexCoords;
    // The texture coordinates before the materials' texture transforms. Empty
    // while TexCoords are still those (after a load, until the first transform
    // or planar projection): a model whose coordinates are never changed
    // holds them once. KeepOriginalTexCoords (scene/TexCoords.h) fills it.
    std::vector<TVec2> OriginalTexCoords;
    TVec3Array FrontTangents, FrontBitangents, BackTangents, BackBitangents;
    int32_t ModelTriangleCount = 0, ModelVertexCount = 0;
    std::vector<std::vector<int32_t>> ViewportIndexLists;
    std::vector<TEdge> Edges;
    // The materials that read tangent frames when they were last built: a
    // material that starts reading them later (an editor gave it relief)
    // needs a new build (scene/Surface.h).
    std::unordered_set<const TMaterial*> TangentFramedMaterials;

    // ---- materials: item 0 DefaultFrontMaterial, item 1 DefaultBackMaterial,
    // model material n item n + 1
    TMaterialList Materials;
    TMaterial* DefaultFrontMaterial = nullptr;
    TMaterial* DefaultBackMaterial = nullptr;
    std::vector<TTextureRec> Textures;
    // The table's pictures have OpenGL textures (set by the preview).
    std::atomic<bool> TexturesUploaded{false};

    TEnvironmentMapState Environment;

    // ---- what points into the triangles
    TLights Lights;
    TInstanceTables Instances;

    // ---- section planes, saved views and the animation between them
    std::vector<TSectionPlanes> SectionPlanes;
    bool RootSections = false; // the model file had a root-sections block
    std::vector<TSkpScene> Scenes;
    float SceneTransitionTime = 4.0f;
    float SceneDelayTime = 0.0f;
    bool SceneLinearPaths = false;
    float ArcMult = 1.0f;
    int32_t AnimationStartScene = 0;

    // The model file the scene was read from, or is being read from: pictures
    // named by another machine's path are looked up beside it, and pictures
    // written out of material definitions go into its folder.
    std::string ModelFile;

    // ---- from the model file's header
    bool IsOwnModelFormat = false; // the header line was read: own-format lines follow
    std::string FileOrigin;        // host model path from the file-origin comment
    std::string MtlFileName;       // set by the MTL reader
    // Name of the model's textures folder with a trailing separator; survives
    // a load whose file does not set it.
    std::string TexturesPath;
    int32_t BaseViewWidth = 0; // size of the model's design view
    int32_t BaseViewHeight = 0;

    // The model's geometry only: triangles with the light list and instance
    // tables that point into them, vertices, normals, texture coordinates,
    // tangents and the model counts.
    void ClearGeometry();
    // What a model load starts from: the geometry, edges, saved views and
    // viewport lists; materials, textures and the animation values stay.
    void Clear();
    // No materials, no default ones.
    void ClearMaterials();
    // Everything back to its start values (a fresh program, a test).
    void Reset();

  private:
    uint64_t Serial_;
};

} // namespace cx

#include "scene/Scene.h"

namespace cx {

namespace {
std::atomic<uint64_t> ScenesMade{0};
} // namespace

TScene::TScene() : Serial_(++ScenesMade) {}

void TEnvironmentMapState::Clear()
{
    Map.Clear();
    const TEnvironmentMapState start;
    Average = start.Average;
    Loaded = start.Loaded;
    GammaCorrected = start.GammaCorrected;
    IsSkydome = start.IsSkydome;
    FollowCamera = start.FollowCamera;
    FileName.clear();
    Rotation = start.Rotation;
    Tilt = start.Tilt;
    Type = start.Type;
}

void TScene::ClearGeometry()
{
    // The light list and the instance tables point into the triangles: they
    // go with them, or they would keep links to triangles that are gone.
    Lights.Clear();
    Instances.Clear();
    Triangles.Clear();
    Vertices.clear();
    Normals.clear();
    TexCoords.clear();
    OriginalTexCoords.clear();
    FrontTangents.clear();
    FrontBitangents.clear();
    BackTangents.clear();
    BackBitangents.clear();
    ModelTriangleCount = ModelVertexCount = 0;
}

void TScene::Clear()
{
    ClearGeometry();
    NoNormals = false;
    ViewportIndexLists.clear();
    Edges.clear();
    Scenes.clear();
}

void TScene::ClearMaterials()
{
    Materials.Clear();
    TangentFramedMaterials.clear();
    DefaultFrontMaterial = nullptr;
    DefaultBackMaterial = nullptr;
}

void TScene::Reset()
{
    Clear();
    // the materials borrow the table's pictures: they go first
    ClearMaterials();
    ClearTextures(*this);
    Environment.Clear();
    SectionPlanes.clear();
    RootSections = false;
    SceneTransitionTime = 4.0f;
    SceneDelayTime = 0.0f;
    SceneLinearPaths = false;
    ArcMult = 1.0f;
    AnimationStartScene = 0;
    IsOwnModelFormat = false;
    ModelFile.clear();
    FileOrigin.clear();
    MtlFileName.clear();
    TexturesPath.clear();
    BaseViewWidth = BaseViewHeight = 0;
}

} // namespace cx

// Stand-in for the load-finishing step until its own unit lands: the steps
// the reader cannot do without (close the file, throw the model away after a
// stop, trim the attribute arrays, default normals and texture coordinates).
// The load-finishing unit replaces this file: delete it when FinishModelLoad
// is defined there.

#include "scene/BufferedStreamReader.h"
#include "scene/Material.h"
#include "scene/ObjLoader.h"
#include "scene/Ports.h"
#include "scene/RunState.h"
#include "scene/Triangle.h"

namespace cx {

void FinishModelLoad(ModelReadState& state)
{
    state.MtlFilesRead.clear();
    ModelTriangleCount = Triangles.Count();
    state.Reader.reset();
    WorkerReports().SetProgress(100, 100);

    if (StopRequested) {
        // Nothing of the model stays, not even its counts (grass reads them).
        ModelTriangleCount = 0;
        Triangles.Clear();
        Materials.Clear();
        CreateDefaultMaterials();
        state.VertexCount = state.NormalCount = state.TexCoordCount = 0;
        for (TVec3Array* a : {&Vertices, &Normals, &FrontTangents, &FrontBitangents, &BackTangents, &BackBitangents})
            TVec3Array().swap(*a);
        std::vector<TVec2>().swap(TexCoords);
        ModelVertexCount = 0;
        return;
    }

    Vertices.resize(static_cast<size_t>(state.VertexCount));
    Vertices.shrink_to_fit();
    Normals.resize(static_cast<size_t>(state.NormalCount));
    Normals.shrink_to_fit();

    NoNormals = state.NormalCount == 0;
    if (NoNormals && !Triangles.Empty()) {
        const size_t n = static_cast<size_t>(Triangles.Count());
        Normals.assign(3 * n, TVec3{});
        TexCoords.assign(6 * n, TVec2{});
        int32_t t = 0, k = 0;
        for (int32_t i = 0; i < Triangles.Count(); ++i) {
            TTriangle& tri = Triangles[i];
            TexCoords[size_t(t)] = {0, 0}, TexCoords[size_t(t + 1)] = {0, 1}, TexCoords[size_t(t + 2)] = {1, 0};
            TexCoords[size_t(t + 3)] = {1, 1}, TexCoords[size_t(t + 4)] = {1, 0}, TexCoords[size_t(t + 5)] = {0, 1};
            for (int c = 0; c < 3; ++c) {
                tri.FrontUV[c] = t + c;
                tri.BackUV[c] = t + 3 + c;
                tri.NormalIndex[c] = k + c;
                Normals[size_t(k + c)] = tri.Normal;
            }
            t += 6;
            k += 3;
        }
        NoNormals = false;
    } else if (!NoNormals) {
        TexCoords.resize(static_cast<size_t>(state.TexCoordCount));
        TexCoords.shrink_to_fit();
    }
    OriginalTexCoords = TexCoords;
    ModelVertexCount = static_cast<int32_t>(Vertices.size());
    ComputeSceneBounds();
}

}  // namespace cx

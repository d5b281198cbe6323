#pragma once
// A small hand-built scene of the test's own for the tests of the scene
// completion: triangles with their own corners, materials added to its list,
// and the process state at its start values for each test (and given back
// after it).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx::testing {

class SceneFixture : public test_support::TSceneDocumentTest
{
  protected:
    SceneFixture() { CreateDefaultMaterials(scene); }

    // An empty scene again, with its two default materials.
    void ResetScene()
    {
        scene.Reset();
        CreateDefaultMaterials(scene);
    }

    // Three corners of its own and a triangle on them; returns its index.
    int32_t AddTriangle(TVec3 a, TVec3 b, TVec3 c, TMaterial* front = nullptr, TMaterial* back = nullptr)
    {
        const int32_t v = int32_t(scene.Vertices.size());
        scene.Vertices.push_back(a);
        scene.Vertices.push_back(b);
        scene.Vertices.push_back(c);
        TTriangle t(scene, v, v + 1, v + 2, front ? front : scene.DefaultFrontMaterial);
        if (back) t.BackMaterial = back;
        const int32_t i = scene.Triangles.Add(t);
        scene.Triangles[i].Index = i;
        return i;
    }

    TMaterial* AddMaterial(const std::string& name)
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        p->ListIndex = scene.Materials.Add(std::move(m));
        return p;
    }

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
};

} // namespace cx::testing

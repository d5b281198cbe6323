#pragma once
// A small hand-built scene store for the tests of the scene completion:
// triangles with their own corners, materials added to the list, and every
// store emptied before and after each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Triangle.h"

namespace cx::testing {

class SceneFixture : public ::testing::Test
{
  protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    static void ResetAll()
    {
        Lights.Clear();
        ClearInstances();
        ResetSceneStore();
        ResetMaterials();
        CreateDefaultMaterials();
    }

    // Three corners of its own and a triangle on them; returns its index.
    static int32_t AddTriangle(TVec3 a, TVec3 b, TVec3 c, TMaterial* front = nullptr,
                               TMaterial* back = nullptr)
    {
        const int32_t v = int32_t(Vertices.size());
        Vertices.push_back(a);
        Vertices.push_back(b);
        Vertices.push_back(c);
        TTriangle t(v, v + 1, v + 2, front ? front : DefaultFrontMaterial);
        if (back) t.BackMaterial = back;
        const int32_t i = Triangles.Add(t);
        Triangles[i].Index = i;
        return i;
    }

    static TMaterial* AddMaterial(const std::string& name)
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        p->ListIndex = Materials.Add(std::move(m));
        return p;
    }
};

} // namespace cx::testing

#pragma once
// Checks shared by the tests that load untrusted files: every link of a
// triangle of the scene points at something that exists.

#include <gtest/gtest.h>

#include <cstdint>

#include "scene/Scene.h"

namespace cx::test_support {

inline void ExpectTriangleLinksValid(const TScene& scene)
{
    const int64_t nv = int64_t(scene.Vertices.size()), nn = int64_t(scene.Normals.size()),
                  nt = int64_t(scene.TexCoords.size());
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        ASSERT_EQ(t.Index, i);
        ASSERT_NE(t.FrontMaterial, nullptr);
        ASSERT_NE(t.BackMaterial, nullptr);
        for (int k = 0; k < 3; ++k) {
            ASSERT_GE(t.VertexIndex[k], 0);
            ASSERT_LT(t.VertexIndex[k], nv);
            ASSERT_GE(t.NormalIndex[k], 0);
            ASSERT_LT(t.NormalIndex[k], nn);
            ASSERT_GE(t.FrontUV[k], 0);
            ASSERT_LT(t.FrontUV[k], nt);
            ASSERT_GE(t.BackUV[k], 0);
            ASSERT_LT(t.BackUV[k], nt);
        }
    }
}

} // namespace cx::test_support

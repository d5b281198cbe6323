#include "scene/Surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SceneFixture.h"
#include "codecs/VecImage.h"
#include "runstate/RunState.h"
#include "scene/Global.h"

using namespace cx;

namespace {

// A picture of float texels, so values like 0.5 are exact.
TXKTSingleImage FloatPicture(int w, int h, TVec3 rgb, float alpha = 1)
{
    TXKTSingleImage img(w, h, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixelFP(x, y, TColorFPRec{rgb.z, rgb.y, rgb.x, alpha});
    return img;
}

class SurfaceTest : public cx::testing::SceneFixture
{
  protected:
    // A unit square in the y = 0 plane facing +y, as two triangles with
    // normals, texture coordinates u along +x and v along -z, and tangents.
    void Square(TMaterial* m)
    {
        AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), m);
        AddTriangle(Vec3(1, 0, 0), Vec3(1, 0, -1), Vec3(0, 0, -1), m);
        const TVec2 uv[6] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
        for (int32_t i = 0; i < 2; ++i) {
            TTriangle& t = scene.Triangles[i];
            for (int c = 0; c < 3; ++c) {
                t.NormalIndex[c] = 3 * i + c;
                t.FrontUV[c] = 3 * i + c;
                t.BackUV[c] = 3 * i + c;
                scene.Normals.push_back(Vec3(0, 1, 0));
                scene.TexCoords.push_back(uv[3 * i + c]);
            }
        }
        scene.OriginalTexCoords = scene.TexCoords;
        scene.NoNormals = false;
        ComputeTangents(scene);
    }
    void Hit(float u, float v, bool back = false)
    {
        hit.HitU = u;
        hit.HitV = v;
        hit.BackFace = back;
    }
    void ExpectVec(const TVec3& a, const TVec3& b, float tol = 1e-5f)
    {
        EXPECT_NEAR(a.x, b.x, tol);
        EXPECT_NEAR(a.y, b.y, tol);
        EXPECT_NEAR(a.z, b.z, tol);
    }
    void UseTexture(TMaterial* m, TXKTSingleImage& img)
    {
        m->TextureImage = &img;
        m->TextureWidth = img.Width();
        m->TextureHeight = img.Height();
        m->HasTexture = true;
    }
    // Relief (a texture and a bump level): hits on m read the tangent frames.
    void GiveRelief(TMaterial* m)
    {
        UseTexture(m, reliefPicture);
        m->BumpLevel = 1;
    }

    TXKTSingleImage reliefPicture = FloatPicture(2, 2, Vec3(0.5f, 0.5f, 0.5f));

    TThreadRandom random{12345};
    TSurfaceInteraction hit;
    TSurfaceOptions options; // a render's: every bend, the textures, the colours
};

} // namespace

TEST_F(SurfaceTest, BarycentricCoordinatesOfCornersAndCentroid)
{
    AddTriangle(Vec3(1, 2, 3), Vec3(5, 2, 3), Vec3(1, 8, 3));
    const TTriangle& t = scene.Triangles[0];
    struct Case
    {
        TVec3 p;
        float u, v;
    } cases[] = {
        {Vec3(1, 2, 3), 0, 0},
        {Vec3(5, 2, 3), 1, 0},
        {Vec3(1, 8, 3), 0, 1},
        {Vec3(7.0f / 3, 4, 3), 1.0f / 3, 1.0f / 3},
    };
    for (const Case& c : cases) {
        float u, v;
        BarycentricAtPoint(scene, t, c.p, u, v);
        EXPECT_NEAR(u, c.u, 1e-6f);
        EXPECT_NEAR(v, c.v, 1e-6f);
    }
}

TEST_F(SurfaceTest, SmoothFaceAndBackFaceNormals)
{
    AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1));
    TTriangle& t = scene.Triangles[0];
    scene.Normals = {Vec3(0, 1, 0), Normalize(Vec3(1, 1, 0)), Normalize(Vec3(0, 1, 1))};
    for (int c = 0; c < 3; ++c)
        t.NormalIndex[c] = c;
    TVec3 n;

    Hit(0.5f, 0);
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Normalize(Vec3(0, 1, 0) * 0.5f + Normalize(Vec3(1, 1, 0)) * 0.5f));
    ExpectVec(hit.GeomNormal, Vec3(0, 1, 0));

    Hit(0, 0, true);
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Vec3(0, -1, 0));
    ExpectVec(hit.GeomNormal, Vec3(0, -1, 0));
    EXPECT_EQ(HitMaterial(t, hit), scene.DefaultBackMaterial);

    scene.NoNormals = true;
    Hit(0.5f, 0.5f);
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Vec3(0, 1, 0));
}

TEST_F(SurfaceTest, TangentFramesFollowTheTextureAxes)
{
    TMaterial* m = AddMaterial("m");
    GiveRelief(m);
    Square(m);
    for (int32_t i = 0; i < 6; ++i) {
        ExpectVec(scene.FrontTangents[size_t(i)], Vec3(1, 0, 0));
        ExpectVec(scene.FrontBitangents[size_t(i)], Vec3(0, 0, -1));
    }

    // With the arrays' pairing broken (an extra normal in front, so vertex i's
    // normal is entry i + 1) the frames still use each corner's own normal;
    // entry 0 lies in the tangent and would give a zero tangent.
    scene.Normals.insert(scene.Normals.begin(), Vec3(1, 0, 0));
    for (int32_t i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            scene.Triangles[i].NormalIndex[c] = 3 * i + c + 1;
    ComputeTangents(scene);
    for (int32_t i = 0; i < 6; ++i)
        ExpectVec(scene.FrontTangents[size_t(i)], Vec3(1, 0, 0));

    // without normals nothing is rebuilt
    scene.FrontTangents.assign(6, Vec3(7, 7, 7));
    scene.NoNormals = true;
    ComputeTangents(scene);
    ExpectVec(scene.FrontTangents[0], Vec3(7, 7, 7));
}

TEST_F(SurfaceTest, AMirroredMappingTurnsTheTangentWithIt)
{
    // d = -2 gives r = 1/d = -0.5: the tangent points where u grows, against
    // the unscaled sdir (raising a negative r by 1 once kept it, and lost the
    // frame altogether at d = -1)
    TMaterial* m = AddMaterial("m");
    GiveRelief(m);
    AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), m);
    TTriangle& t = scene.Triangles[0];
    const TVec2 uv[3] = {{0, 0}, {-2, 0}, {0, 1}}; // s1 = -2, t2 = 1: d = -2
    for (int c = 0; c < 3; ++c) {
        t.NormalIndex[c] = c;
        t.FrontUV[c] = c;
        scene.Normals.push_back(Vec3(0, 1, 0));
        scene.TexCoords.push_back(uv[c]);
    }
    ComputeTangents(scene);
    // sdir = (t2 e1 - t1 e2) r = (1, 0, 0) * -0.5
    ExpectVec(scene.FrontTangents[0], Vec3(-1, 0, 0));
}

// Frames only where a material reads them: the corners of relief sides get
// exactly the frames a build over every corner gives (a corner shared with a
// side without relief still sums that side's part), other corners none.
TEST_F(SurfaceTest, TangentFramesOnlyForSidesWithRelief)
{
    TMaterial* bumpy = AddMaterial("bumpy");
    TMaterial* plain = AddMaterial("plain");
    GiveRelief(bumpy);
    // a quad whose two triangles share corners 1 and 2, mapped differently
    scene.Vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(1, 0.2f, -1)};
    scene.Normals = {Vec3(0, 1, 0), Normalize(Vec3(0.1f, 1, 0)), Normalize(Vec3(0, 1, 0.2f)), Vec3(0, 1, 0)};
    scene.TexCoords = {{0, 0}, {1, 0}, {0, 1}, {0.3f, 0.1f}, {0.5f, 2}, {-1, 0.4f}};
    const int32_t corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
    TMaterial* front[2] = {bumpy, plain};
    for (int i = 0; i < 2; ++i) {
        TTriangle t(scene, corners[i][0], corners[i][1], corners[i][2], front[i]);
        for (int c = 0; c < 3; ++c) {
            t.NormalIndex[c] = corners[i][c];
            t.FrontUV[c] = 3 * i + c;
            t.BackUV[c] = 3 * i + c;
        }
        scene.Triangles[scene.Triangles.Add(t)].Index = i;
    }
    scene.OriginalTexCoords = scene.TexCoords;
    scene.NoNormals = false;

    // the reference: both sides with relief, every corner framed
    GiveRelief(plain);
    ComputeTangents(scene);
    const TVec3Array allT = scene.FrontTangents, allB = scene.FrontBitangents;
    ASSERT_EQ(allT.size(), 4u);
    EXPECT_TRUE(scene.BackTangents.empty()); // no back side reads them

    plain->BumpLevel = 0;
    ComputeTangents(scene);
    ASSERT_EQ(scene.FrontTangents.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.FrontTangents[i], allT[i]) << i;
        EXPECT_EQ(scene.FrontBitangents[i], allB[i]) << i;
    }
    EXPECT_EQ(scene.FrontTangents[3], TVec3{});
    EXPECT_GT(LengthSq(scene.FrontTangents[1] - Normalize(Vec3(1, 0, 0))), 1e-6f); // the shared part counts

    // without relief anywhere no frames are kept at all
    bumpy->BumpLevel = 0;
    ComputeTangents(scene);
    EXPECT_TRUE(scene.FrontTangents.empty() && scene.FrontBitangents.empty() && scene.BackTangents.empty() &&
                scene.BackBitangents.empty());

    // an edit that gives a material relief gets its frames at the next check,
    // and a check with nothing new builds nothing
    const int64_t before = TangentBuildCount();
    EnsureTangentFrames(scene);
    EXPECT_EQ(TangentBuildCount(), before);
    bumpy->BumpLevel = 1;
    EnsureTangentFrames(scene);
    EXPECT_EQ(TangentBuildCount(), before + 1);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(scene.FrontTangents[i], allT[i]) << i;
    EnsureTangentFrames(scene);
    EXPECT_EQ(TangentBuildCount(), before + 1);
}

TEST_F(SurfaceTest, TangentBatchBuildsOnce)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    const int64_t before = TangentBuildCount();
    {
        TangentBatch outer;
        ComputeTangents(scene);
        {
            TangentBatch inner;
            ComputeTangents(scene);
        }
        ComputeTangents(scene);
        EXPECT_EQ(TangentBuildCount(), before);
    }
    EXPECT_EQ(TangentBuildCount(), before + 1);
}

TEST_F(SurfaceTest, TextureRelief)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    const TTriangle& t = scene.Triangles[0];
    TVec3 n;

    // uniform texture: no gradient, the smooth normal stays
    TXKTSingleImage grey = FloatPicture(8, 8, Vec3(0.5f, 0.5f, 0.5f));
    UseTexture(m, grey);
    m->BumpLevel = 1;
    EnsureTangentFrames(scene); // what the next pass start does after the edit
    Hit(0.3f, 0.3f);
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Vec3(0, 1, 0));

    // brightness rising along +u tilts the normal toward +u (the tangent)
    TXKTSingleImage ramp(8, 8, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.SetPixelFP(x, y, TColorFPRec{x / 8.0f, x / 8.0f, x / 8.0f, 1});
    UseTexture(m, ramp);
    Hit(0.3f, 0.3f); // texel (2, 5): neighbours inside the ramp
    ShadingNormal(scene, t, n, hit, random, options);
    // gx = 4 x 2/8 = 1, gy = 0, g = normalise(1, 0, 1)
    ExpectVec(n, Normalize(Vec3(1, 1, 0)));

    // a negative bump level mirrors the relief
    m->BumpLevel = -1;
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Normalize(Vec3(-1, 1, 0)));

    // a bump level of 0.00005 is no relief at all
    m->BumpLevel = 0.00005f;
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Vec3(0, 1, 0));

    // at a light sample point the relief takes one-sided differences:
    // Tg' = Tg - (L(1) - L(2)) n = (1, 1/8, 0), Bt' = Bt, n = Tg' x Bt'
    m->BumpLevel = 1;
    ShadingNormalAtPoint(scene, t, n, Vec3(0.3f, 0, -0.3f));
    ExpectVec(n, Normalize(Vec3(-0.125f, 1, 0)));

    // the preview mode bends no normal (the grass generator always asks for
    // the bends)
    options.BendNormals = false;
    m->BumpLevel = 1;
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Vec3(0, 1, 0));
    options.BendNormals = true;
    ShadingNormal(scene, t, n, hit, random, options);
    ExpectVec(n, Normalize(Vec3(1, 1, 0)));
}

// A light sample point on a flat face without relief takes the face normal
// (what the full interpolation gives within rounding); relief still bends it.
TEST_F(SurfaceTest, FlatFaceNormalAtAPoint)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    TTriangle& t = scene.Triangles[0];
    const TVec3 p = Vec3(0.3f, 0, -0.3f);
    TVec3 full, flat;
    ShadingNormalAtPoint(scene, t, full, p);
    t.FlatShaded = true; // as the ray-kernel build marks it
    ShadingNormalAtPoint(scene, t, flat, p);
    EXPECT_EQ(flat, t.Normal);
    ExpectVec(flat, full, 1e-6f);

    TXKTSingleImage ramp(8, 8, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp.SetPixelFP(x, y, TColorFPRec{x / 8.0f, x / 8.0f, x / 8.0f, 1});
    UseTexture(m, ramp);
    m->BumpLevel = 1;
    EnsureTangentFrames(scene);
    ShadingNormalAtPoint(scene, t, flat, p);
    ExpectVec(flat, Normalize(Vec3(-0.125f, 1, 0)));
}

TEST_F(SurfaceTest, NormalMap)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    const TTriangle& t = scene.Triangles[0];
    TXKTSingleImage plain = FloatPicture(4, 4, Vec3(1, 1, 1));
    UseTexture(m, plain);
    m->BumpLevel = 1;
    m->IsNormalMap = true;
    EnsureTangentFrames(scene);
    TVec3 n;

    struct Case
    {
        TVec3 texel;
        TVec3 expected;
        TVec3 expectedAtPoint; // no side test there
    } cases[] = {
        {Vec3(0.5f, 0.5f, 1), Vec3(0, 1, 0), Vec3(0, 1, 0)},                      // flat: unchanged
        {Vec3(1, 0.5f, 1), Normalize(Vec3(1, 1, 0)), Normalize(Vec3(1, 1, 0))},   // toward the tangent (+x)
        {Vec3(0.5f, 1, 1), Normalize(Vec3(0, 1, -1)), Normalize(Vec3(0, 1, -1))}, // toward the bitangent (-z)
        {Vec3(0.5f, 0.5f, 0), Vec3(0, 1, 0), Vec3(0, -1, 0)},                     // facing into the surface
    };
    for (const Case& c : cases) {
        TXKTSingleImage map = FloatPicture(4, 4, c.texel);
        m->NormalMapImage = &map;
        Hit(0.25f, 0.25f);
        ShadingNormal(scene, t, n, hit, random, options);
        ExpectVec(n, c.expected);
        ShadingNormalAtPoint(scene, t, n, Vec3(0.25f, 0, -0.25f));
        ExpectVec(n, c.expectedAtPoint);
    }
    m->NormalMapImage = nullptr;
}

TEST_F(SurfaceTest, GlossinessStaysAboveTheSurface)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    m->Glossiness = 0.3f;
    TVec3 n;
    bool moved = false;
    for (int i = 0; i < 200; ++i) {
        Hit(0.2f, 0.2f);
        ShadingNormal(scene, scene.Triangles[0], n, hit, random, options);
        EXPECT_GT(Dot(n, hit.GeomNormal), 1e-4f);
        // inside the cone cos >= sqrt(1 - k)
        EXPECT_GE(n.y, std::sqrt(1 - 0.3f) - 1e-5f);
        moved = moved || n.y < 0.9999f;
    }
    EXPECT_TRUE(moved);
}

TEST_F(SurfaceTest, SurfaceColour)
{
    TMaterial* m = AddMaterial("m");
    Square(m);
    m->Color = Vec3(0.2f, 0.4f, 0.8f);
    TTriangle& t = scene.Triangles[0];
    TVec3 c;

    Hit(0.1f, 0.1f);
    TextureColorAtHit(scene, t, c, hit, options);
    ExpectVec(c, Vec3(0.2f, 0.4f, 0.8f));
    EXPECT_EQ(hit.TexelTransparency, 0);

    TXKTSingleImage img = FloatPicture(2, 2, Vec3(1, 0.5f, 0), 0.25f);
    UseTexture(m, img);
    TextureColorAtHit(scene, t, c, hit, options);
    ExpectVec(c, Vec3(1, 0.5f, 0));
    EXPECT_FLOAT_EQ(hit.TexelTransparency, 0.75f);

    options.UseTextures = false;
    TextureColorAtHit(scene, t, c, hit, options);
    ExpectVec(c, Vec3(0.2f, 0.4f, 0.8f));

    options.AllColorsAsWhite = true;
    TextureColorAtHit(scene, t, c, hit, options);
    const float grey = (11 * 0.2f + 16 * 0.4f + 5 * 0.8f) * 0.03125f;
    ExpectVec(c, Vec3(grey, grey, grey));

    // a grass blade keeps its own colour, also under all-white, and is opaque:
    // the transparency of the texel hit before it must not carry over
    t.Color = Vec3(0.1f, 0.6f, 0.1f, -1);
    hit.TexelTransparency = 0.75f;
    TextureColorAtHit(scene, t, c, hit, options);
    EXPECT_EQ(c, Vec3(0.1f, 0.6f, 0.1f, -1));
    EXPECT_EQ(hit.TexelTransparency, 0);
}

// Texture coordinates turned into integers unchecked overflow (undefined for
// NaN, infinities and huge values); every one gives a texel inside the picture.
TEST_F(SurfaceTest, TexelPositionsWrapAndNeverOverflow)
{
    struct Case
    {
        float u, v;
        int32_t x, y;
    } cases[] = {
        {0, 0, 0, 3},
        {0.99f, 0.99f, 3, 0},
        {1.25f, 0, 1, 3},
        {-0.25f, 0, 3, 3},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 3},
        {1e30f, -1e30f, -1, -1}, // anything inside the picture
        {std::numeric_limits<float>::infinity(), 0, -1, 3},
    };
    for (const Case& c : cases) {
        int32_t x, y;
        TexelPosition(c.u, c.v, 4, 4, x, y);
        if (c.x >= 0) {
            EXPECT_EQ(x, c.x) << c.u;
        }
        if (c.y >= 0) {
            EXPECT_EQ(y, c.y) << c.v;
        }
        EXPECT_TRUE(x >= 0 && x < 4 && y >= 0 && y < 4);
    }
}

// The colour texture's texel at texture coordinates all round the picture,
// below 0 and beyond 1, against the texel position worked out here: column
// trunc(W u) and row H - 1 - trunc(H v), each truncated toward zero and
// then wrapped into the picture (a negative remainder raised by the size),
// read through a hit on a square whose coordinates run from -2.3 to 1.7.
TEST_F(SurfaceTest, TexturesAreReadAtTheTexelOfTheirCoordinatesOnEitherSideOfZero)
{
    constexpr int W = 7, H = 5;
    TXKTSingleImage img(W, H, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.SetPixelFP(x, y, TColorFPRec{0.5f, float(y) / H, float(x) / W, 1});
    TMaterial* m = AddMaterial("m");
    Square(m);
    UseTexture(m, img);
    for (TVec2& uv : scene.TexCoords)
        uv = TVec2{uv.u * 4 - 2.3f, uv.v * 4 - 2.3f};
    const TTriangle& t = scene.Triangles[0];
    auto wrapped = [](double c, int n) {
        const int i = int(std::trunc(c)) % n;
        return i < 0 ? i + n : i;
    };
    int checked = 0, below = 0;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 39 - i; ++j) {
            // (HitU, HitV) on the first triangle: u' = -2.3 + 4 HitU, v' = -2.3 + 4 HitV
            const float hu = (float(i) + 0.3f) / 41, hv = (float(j) + 0.6f) / 41;
            const double u = -2.3 + 4.0 * hu, v = -2.3 + 4.0 * hv;
            const double cu = W * u, cv = H * v;
            if (std::fabs(cu - std::round(cu)) < 1e-3 || std::fabs(cv - std::round(cv)) < 1e-3) continue;
            const int col = wrapped(cu, W), row = H - 1 - wrapped(cv, H);
            Hit(hu, hv);
            TVec3 c;
            TextureColorAtHit(scene, t, c, hit, options);
            EXPECT_FLOAT_EQ(c.x, float(col) / W) << "u " << u << ", v " << v;
            EXPECT_FLOAT_EQ(c.y, float(row) / H) << "u " << u << ", v " << v;
            ++checked;
            below += u < 0 || v < 0;
        }
    EXPECT_GT(checked, 600);
    EXPECT_GT(below, 300);
}

#include "maths/XKTVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cx;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void ExpectVecNear(const TVec3& a, const TVec3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
} // namespace

// Pascal's Trunc and Round raise on values beyond the integers; the plain C++
// conversion is undefined there. The guarded helpers give a defined result for
// NaN, infinities and out-of-range values, and round halves to even.
TEST(FloatToInt, TruncAndRoundAreGuarded)
{
    struct Case
    {
        double v;
        int32_t trunc, round;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {2.5, 2, 2}, // halves to even
        {3.5, 3, 4},
        {-2.5, -2, -2},
        {-3.7, -3, -4},
        {0.49999997, 0, 0},
        {double(kNaN), 0, 0}, // NaN is 0, not undefined behaviour
        {double(kInf), INT32_MAX, INT32_MAX},
        {-double(kInf), INT32_MIN, INT32_MIN},
        {1e20, INT32_MAX, INT32_MAX},
        {-1e20, INT32_MIN, INT32_MIN},
        {2147483647.9, INT32_MAX, INT32_MAX},
        {-2147483648.0, INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TruncToInt(c.v), c.trunc) << c.v;
        EXPECT_EQ(RoundToInt(c.v), c.round) << c.v;
    }
    EXPECT_EQ(TruncToInt64(double(kNaN)), 0);
    EXPECT_EQ(TruncToInt64(1e30), INT64_MAX);
    EXPECT_EQ(TruncToInt64(-1e30), INT64_MIN);
    EXPECT_EQ(RoundToInt64(4294967296.5), 4294967296LL);
    EXPECT_EQ(FloorToInt(-0.5), -1);
}

TEST(Vec3, LaneRulesAndZeroGuards)
{
    TVec3 a{1, 2, 3, 0};
    TVec3 b{4, 5, 6, 0};
    EXPECT_EQ(a + b, Vec3(5, 7, 9));
    EXPECT_EQ(b - a, Vec3(3, 3, 3));
    EXPECT_EQ(a * 2.0f, Vec3(2, 4, 6));
    EXPECT_EQ(a * b, Vec3(4, 10, 18));
    EXPECT_FLOAT_EQ(Dot(a, b), 32.0f);
    EXPECT_EQ(Cross(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
    // w takes no part in lengths or dot products
    EXPECT_FLOAT_EQ(Length(Vec3(3, 4, 0, 100)), 5.0f);
    EXPECT_FLOAT_EQ(Dot(Vec3(1, 0, 0, 7), Vec3(1, 0, 0, 7)), 1.0f);

    // division by exactly zero and normalising the zero vector give all-zero lanes
    EXPECT_EQ(Vec3(1, 2, 3, 4) / 0.0f, TVec3{});
    EXPECT_EQ(Normalize(Vec3(0, 0, 0, 5)), TVec3{});
    ExpectVecNear(Normalize(Vec3(0, 3, 4)), Vec3(0, 0.6f, 0.8f));
    // a tiny but non-zero scalar still divides
    EXPECT_TRUE(std::isinf((Vec3(1, 0, 0) / 1e-45f).x));

    TVec3 q{1, 2, 3, 4};
    q[1] = 9;
    q[3] = 8;
    EXPECT_EQ(q, Vec3(1, 9, 3, 8));
    EXPECT_EQ(q[2], 3.0f);

    TVec4 s{1, 2, 3, 4};
    AddXYZ(s, TVec4{1, 1, 1, 1});
    EXPECT_EQ(s, Vec4(2, 3, 4, 4));
    MulXYZ(s, TVec4{2, 2, 2, 2});
    EXPECT_EQ(s, Vec4(4, 6, 8, 4));
    s += TVec4{0, 0, 0, 1};
    EXPECT_EQ(s.w, 5.0f);
}

TEST(Vec3, NamedHelpers)
{
    TVec3 v{1, 2, 3, 9};
    SetVecComponent(v, 1, 7);
    SetVecComponent(v, 3, 8); // out of range: nothing changes
    SetVecComponent(v, -1, 8);
    EXPECT_EQ(v, Vec3(1, 7, 3, 9));

    TVec3 r{0, 0, 0, 5};
    CopyXYZ(r, v);
    EXPECT_EQ(r, Vec3(1, 7, 3, 5));
    AssignVec3(v, r);
    EXPECT_EQ(r, Vec3(1, 7, 3, 0));
    SetVec3(r, 4, 5, 6);
    EXPECT_EQ(r, Vec3(4, 5, 6, 0));

    TVec3 c{-1, 0.5f, -0.0f, -2};
    ClampNegativeToZero(c);
    EXPECT_EQ(c, Vec3(0, 0.5f, 0, 0));

    TVec3 col{0, 0, 0, 0.25f};
    ColorToVec3(col, 0x00FF8000u); // red 0, green 128, blue 255
    ExpectVecNear(col, Vec3(0, 128.0f / 255.0f, 1));
    EXPECT_EQ(col.w, 0.25f);

    TInt3 i;
    Vec3ToInt3(i, Vec3(2.5f, 3.5f, -2.5f));
    EXPECT_EQ(i, (TInt3{2, 4, -2}));
    Vec3ToInt3(i, Vec3(kNaN, kInf, -kInf));
    EXPECT_EQ(i, (TInt3{0, INT32_MAX, INT32_MIN}));
    TVec3 f{0, 0, 0, 3};
    Int3ToVec3(f, TInt3{-1, 2, 3});
    EXPECT_EQ(f, Vec3(-1, 2, 3, 3));

    TVec4Vec3 k{Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1)};
    TVec3 p{0, 0, 0, 6};
    CubicVec3(k, p, 2.0f);
    EXPECT_EQ(p, Vec3(9, 10, 12, 6)); // a + 2b + 4c + 8d
}

TEST(Box, MetricsAndMembership)
{
    TBoundingBox box;
    EXPECT_EQ(box.Min.x, kInf);
    EXPECT_EQ(box.Max.z, -kInf);
    EXPECT_FALSE(PointInBox(box, Vec3(0, 0, 0)));

    // a single point: size 0, centre the point, every inverse 0
    ExtendBoxAndUpdate(box, Vec3(1, 2, 3));
    EXPECT_EQ(box.Size, Vec3(0, 0, 0));
    EXPECT_EQ(box.Center, Vec3(1, 2, 3));
    EXPECT_EQ(box.InvSurfaceArea, 0.0f);
    EXPECT_EQ(box.InvVolume, 0.0f);
    EXPECT_EQ(box.InvDiagonal, 0.0f);

    ExtendBoxAndUpdate(box, Vec3(3, 5, 9));
    EXPECT_EQ(box.Size, Vec3(2, 3, 6));
    EXPECT_EQ(box.HalfSize, Vec3(1, 1.5f, 3));
    EXPECT_EQ(box.Center, Vec3(2, 3.5f, 6));
    EXPECT_EQ(box.Extent[2], 6.0f);
    EXPECT_FLOAT_EQ(box.SurfaceArea, 2 * (6 + 12 + 18));
    EXPECT_FLOAT_EQ(box.InvSurfaceArea, 1.0f / 72);
    EXPECT_FLOAT_EQ(box.Volume, 36);
    EXPECT_FLOAT_EQ(box.Diagonal, 7);
    EXPECT_FLOAT_EQ(box.InvDiagonal, 1.0f / 7);

    // a flat box has volume 0 and InvVolume 0
    TBoundingBox flat;
    ExtendBox(flat, Vec3(0, 0, 0));
    ExtendBox(flat, Vec3(1, 1, 0));
    UpdateBoxMetrics(flat);
    EXPECT_EQ(flat.InvVolume, 0.0f);
    EXPECT_FLOAT_EQ(flat.InvSurfaceArea, 0.5f);

    // bounds are inside
    EXPECT_TRUE(PointInBox(box, Vec3(1, 3, 6)));
    EXPECT_TRUE(PointInBox(box, Vec3(3, 5, 9)));
    EXPECT_FALSE(PointInBox(box, Vec3(3.0001f, 5, 9)));

    // the empty box's centre is not a number; nothing traps
    TBoundingBox empty;
    UpdateBoxMetrics(empty);
    EXPECT_TRUE(std::isnan(empty.Center.x));
    ClearBox(box);
    EXPECT_EQ(box.Min.y, kInf);
}

TEST(Matrix, DeterminantInverseMultiply)
{
    TMatrix3x3 m{{2, 0, 1, 1, 3, 2, 1, 1, 1}};
    EXPECT_FLOAT_EQ(Determinant3x3(m), 2 * (3 - 2) - 0 + 1 * (1 - 3));
    m = TMatrix3x3{{4, 7, 2, 3, 6, 1, 2, 5, 3}};
    EXPECT_FLOAT_EQ(Determinant3x3(m), 9);
    TMatrix3x3 inv, prod;
    ASSERT_TRUE(Inverse3x3(inv, m));
    Multiply3x3(prod, m, inv);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(prod[i], TMatrix3x3::Identity()[i], 1e-5f) << i;

    // row-by-column order, and the result may alias an argument
    TMatrix3x3 a{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    TMatrix3x3 swap{{0, 1, 0, 1, 0, 0, 0, 0, 1}};
    Multiply3x3(a, a, swap); // swaps columns 0 and 1
    const float expect[9] = {2, 1, 3, 5, 4, 6, 8, 7, 9};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a[i], expect[i]);

    // singular: identity and false
    TMatrix3x3 singular{{1, 2, 3, 2, 4, 6, 0, 0, 1}};
    EXPECT_FALSE(Inverse3x3(inv, singular));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(inv[i], TMatrix3x3::Identity()[i]);
    TMatrix3x3 nanMatrix{{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}};
    EXPECT_FALSE(Inverse3x3(inv, nanMatrix));
}

TEST(Matrix, TransformVectorSwapYZ)
{
    TVec3 r;
    TransformVectorSwapYZ(r, Vec3(1, 2, 3, 7), TMatrix3x3::Identity());
    EXPECT_EQ(r, Vec3(1, 2, 3, 7));

    // a z-up rotation of 90 degrees about the file's z axis (x -> y) is a
    // rotation about the scene's y axis: scene x (1,0,0) goes to file y, which
    // is scene -z.
    TMatrix3x3 rotZ{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    TransformVectorSwapYZ(r, Vec3(1, 0, 0), rotZ);
    ExpectVecNear(r, Vec3(0, 0, -1));
    // the scene's up axis is the file's z and stays put
    TransformVectorSwapYZ(r, Vec3(0, 1, 0), rotZ);
    ExpectVecNear(r, Vec3(0, 1, 0));
}

TEST(Rotation, EulerOrdersAndAxis)
{
    // order 0 with pitch 90 lifts +z to +y, like DirectionFromAngles
    TVec3 v{0, 0, 1, 0};
    RotateEuler(v, Vec3(90, 0, 0), 0);
    ExpectVecNear(v, Vec3(0, 1, 0));
    TVec3 d;
    DirectionFromAngles(d, Vec3(90, 0, 0));
    ExpectVecNear(d, Vec3(0, 1, 0));

    // orders outside 0..5 leave the vector as it is
    for (int order : {6, -1, 100}) {
        TVec3 u{0.3f, 0.4f, 0.5f, 0};
        RotateEuler(u, Vec3(10, 20, 30), order);
        EXPECT_EQ(u, Vec3(0.3f, 0.4f, 0.5f));
    }

    // each order applies the three axis rotations in its own sequence
    const TVec3 angles{30, 45, 60, 0};
    const TVec3 start{0.2f, -0.5f, 0.8f, 0};
    const char* seqs[6] = {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"};
    for (int order = 0; order < 6; ++order) {
        TVec3 expect = start;
        for (const char* c = seqs[order]; *c; ++c) {
            if (*c == 'X') RotateAroundAxis(expect, expect, Vec3(1, 0, 0), float(-30 * DegToRadFactor));
            if (*c == 'Y') RotateAroundAxis(expect, expect, Vec3(0, 1, 0), float(45 * DegToRadFactor));
            if (*c == 'Z') RotateAroundAxis(expect, expect, Vec3(0, 0, 1), float(60 * DegToRadFactor));
        }
        TVec3 got = start;
        RotateEuler(got, angles, order);
        ExpectVecNear(got, expect, 1e-6f);
    }

    // right-hand rule about +z: x goes to y
    TVec3 r;
    RotateAroundAxis(r, Vec3(1, 0, 0, 3), Vec3(0, 0, 1), float(std::numbers::pi / 2));
    ExpectVecNear(r, Vec3(0, 1, 0));
    EXPECT_EQ(r.w, 3.0f);
}

TEST(Rotation, AnglesAndDirections)
{
    TVec3 a;
    AnglesFromDirection(a, Vec3(0, 0, 1));
    ExpectVecNear(a, Vec3(0, 0, 0));
    AnglesFromDirection(a, Vec3(1, 0, 0));
    ExpectVecNear(a, Vec3(0, 90, 0));

    // round trip away from the poles; pitch p and yaw y give
    // (cos p sin y, sin p, cos p cos y)
    for (float pitch : {-60.0f, -10.0f, 0.0f, 25.0f, 80.0f})
        for (float yaw : {-170.0f, -45.0f, 0.0f, 90.0f, 135.0f}) {
            TVec3 d, back;
            DirectionFromAngles(d, Vec3(pitch, yaw, 0));
            const double p = pitch * DegToRadFactor, y = yaw * DegToRadFactor;
            ExpectVecNear(d, Vec3(float(std::cos(p) * std::sin(y)), float(std::sin(p)),
                                  float(std::cos(p) * std::cos(y))));
            AnglesFromDirection(back, d);
            EXPECT_NEAR(back.x, pitch, 1e-3f);
            EXPECT_NEAR(back.y, yaw, 1e-3f);
        }

    EXPECT_NEAR(AngleFromUp(Vec3(0, 1, 0)), 0.0f, 1e-7f);
    EXPECT_NEAR(AngleFromUp(Vec3(1, 0, 0)), float(std::numbers::pi / 2), 1e-6f);
}

TEST(Rotation, Slerp)
{
    const TVec3 a{0, 0, 1, 0}, b{1, 0, 0, 0};
    TVec3 r;
    for (float f : {0.0f, 0.3f, 1.0f}) {
        SlerpDirection(r, f, a, a);
        ExpectVecNear(r, a);
    }
    SlerpDirection(r, 0.5f, a, b);
    ExpectVecNear(r, Vec3(std::sqrt(0.5f), 0, std::sqrt(0.5f)));
    SlerpDirection(r, 1.0f, a, b);
    ExpectVecNear(r, b);
    // exactly opposite: no defined plane, so a cos(theta)
    SlerpDirection(r, 0.5f, a, Vec3(0, 0, -1));
    ExpectVecNear(r, Vec3(0, 0, std::cos(float(std::numbers::pi) * 0.5f)));
    EXPECT_FALSE(std::isnan(r.x));
}

TEST(Colour, RGBEAndSameAtDecimals)
{
    struct Case
    {
        TVec3 c;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {Vec3(1, 0.5f, 0.25f), {128, 64, 32, 129}}, {Vec3(0.00005f, 0, 0), {0, 0, 0, 0}},
        {Vec3(kNaN, 0, 0), {0, 0, 0, 0}},           {Vec3(0.5f, 0.5f, 0.5f), {128, 128, 128, 128}},
        {Vec3(3, 0, 1), {192, 0, 64, 130}},         {Vec3(kInf, 0, 0), {255, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {9, 9, 9, 9};
        RGBToRGBE(out, c.c);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.bytes[i]) << c.c.x << "," << c.c.y << "," << c.c.z << " byte " << i;
    }

    EXPECT_TRUE(SameAtDecimals(0.1f, 0.104f, 2));
    EXPECT_FALSE(SameAtDecimals(0.1f, 0.106f, 2));
    EXPECT_TRUE(SameAtDecimals(1.0, 1.0, 6));
    EXPECT_TRUE(SameAtDecimals(1.0, 1.00001, 4));
    EXPECT_FALSE(SameAtDecimals(1.0, 1.0002, 4));
}

TEST(Colour, KelvinAndXyY)
{
    TVec3 c;
    KelvinToRGB(c, 3000);
    ExpectVecNear(c, Vec3(1, 0.69490f, 0.43105f), 1e-4f);
    // t = 66 sits on the asymmetric thresholds: red already takes the power
    // branch (slightly above 1, not clamped), green still the log branch, blue is full
    KelvinToRGB(c, 6600);
    EXPECT_NEAR(c.x, 329.698727446 * std::pow(6.0, -0.1332047592) / 255.0, 1e-5);
    EXPECT_NEAR(c.y, (99.4708025861 * std::log(66.0) - 161.1195681661) / 255.0, 1e-5);
    EXPECT_EQ(c.z, 1.0f);
    KelvinToRGB(c, 1500);
    EXPECT_EQ(c.z, 0.0f);
    KelvinToRGB(c, 10000);
    EXPECT_LT(c.x, 1.0f);
    EXPECT_EQ(c.z, 1.0f);

    // D65 white (Y 1, x 0.3127, y 0.3290) comes out near (1, 1, 1)
    XyYToRGB(c, Vec3(1, 0.3127f, 0.3290f));
    ExpectVecNear(c, Vec3(1, 1, 1), 0.01f);
}

TEST(Colour, HSVRoundTrip)
{
    struct Case
    {
        TVec3 rgb, hsv;
    };
    const Case cases[] = {
        {Vec3(1, 0, 0), Vec3(0, 1, 1)},
        {Vec3(1, 1, 0), Vec3(60, 1, 1)},
        {Vec3(0, 1, 0), Vec3(120, 1, 1)},
        {Vec3(0, 1, 1), Vec3(180, 1, 1)},
        {Vec3(0, 0, 1), Vec3(240, 1, 1)},
        {Vec3(1, 0, 1), Vec3(300, 1, 1)},
        {Vec3(0.5f, 0.25f, 0.25f), Vec3(0, 0.5f, 0.5f)},
        {Vec3(0.4f, 0.4f, 0.4f), Vec3(0, 0, 0.4f)}, // grey: hue 0
        {Vec3(0, 0, 0), Vec3(0, 0, 0)},
    };
    for (const auto& c : cases) {
        TVec3 hsv, rgb;
        RGBToHSV(hsv, c.rgb);
        ExpectVecNear(hsv, c.hsv);
        HSVToRGB(rgb, hsv);
        ExpectVecNear(rgb, c.rgb);
    }
    // negative hues fall to the last sector (v, p, q)
    TVec3 rgb;
    HSVToRGB(rgb, Vec3(-30, 0.5f, 1));
    ExpectVecNear(rgb, Vec3(1, 0.5f, 0.75f));
    HSVToRGB(rgb, Vec3(kNaN, 0.5f, 1)); // no undefined conversion
    EXPECT_EQ(rgb.x, 1.0f);
}

TEST(XKTVectors, CosSinOfTurnMatchesTheLibraryOverTheWholeTurn)
{
    // quarter and eighth turns, their neighbours, and a dense sweep
    std::vector<float> turns = {0.0f,
                                0.125f,
                                0.25f,
                                0.375f,
                                0.5f,
                                0.625f,
                                0.75f,
                                0.875f,
                                1.0f,
                                std::nextafter(0.125f, 0.0f),
                                std::nextafter(0.125f, 1.0f),
                                1e-30f};
    for (int i = 0; i <= 100000; ++i)
        turns.push_back(float(i) / 100000.0f);
    for (float v : turns) {
        float c, s;
        CosSinOfTurn(v, c, s);
        const double a = 2.0 * 3.14159265358979323846 * double(v);
        ASSERT_NEAR(c, std::cos(a), 2.5e-7) << v;
        ASSERT_NEAR(s, std::sin(a), 2.5e-7) << v;
    }
}

#include <gtest/gtest.h>

#include <type_traits>

#include "render/ThreadContext.h"

using namespace cx;

static_assert(std::is_trivially_copyable_v<TThreadContext>,
              "contexts are copied for every branch; they must stay plain records");

namespace {

TThreadContext ContextWith(TThreadRandom& random)
{
    TThreadContext ctx{};
    ctx.Random = &random;
    return ctx;
}

} // namespace

TEST(ThreadContext, CopiesShareTheGenerator)
{
    TThreadRandom a(99), b(99);
    TThreadContext ctx = ContextWith(a);
    TThreadContext copy = ctx;
    copy.Random->NextUInt32();
    b.NextUInt32();
    // drawing from the copy advanced the source's stream
    EXPECT_EQ(ctx.Random->NextUInt32(), b.NextUInt32());
}

TEST(ThreadContext, DiffuseBounceRejectsDirectionsBelowTheGeometry)
{
    TThreadRandom random(3);
    TThreadContext ctx = ContextWith(random);
    ctx.ShadeNormal = TVec3{0, 1, 0};
    ctx.GeomNormal = TVec3{0, 1, 0};
    float c = 0;
    int accepted = 0;
    for (int i = 0; i < 100; ++i)
        accepted += SampleDiffuseBounce(ctx, c) ? 1 : 0;
    EXPECT_GT(accepted, 95);
    // geometry facing the other way: every direction lies below it, and
    // RayDir keeps the drawn direction
    ctx.GeomNormal = TVec3{0, -1, 0};
    ctx.RayDir = TVec3{};
    EXPECT_FALSE(SampleDiffuseBounce(ctx, c));
    EXPECT_GT(ctx.RayDir.y, 0.0f);
    EXPECT_FLOAT_EQ(c, ctx.RayDir.y);
}

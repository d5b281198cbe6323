/*
 * Checks that the tests are built as C++20 or a later standard.
 */
#include <gtest/gtest.h>

TEST(Build, CompilesAsCpp20)
{
    // C++20 sets __cplusplus to 202002L, and earlier standards set smaller values.
    EXPECT_GE(__cplusplus, 202002L);
}

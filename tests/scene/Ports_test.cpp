/*
 * Tests the resource store: text set on the headless store is read back line by line, and items
 * added under a name are found whatever the case.
 */
#include "scene/Ports.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

#include <gtest/gtest.h>

using namespace cx;

namespace {
struct PortsTest : test_support::TSceneDocumentTest
{
    test_support::TProcessStateScope processState_{doc};
};
} // namespace

TEST_F(PortsTest, ResourceLinesAndItems)
{
    HeadlessResourceStore().SetResourceText("zero\r\none\r\ntwo\r\n");
    EXPECT_EQ(ResourceStore().ResourceLine(0), "zero");
    EXPECT_EQ(ResourceStore().ResourceLine(2), "two");
    // Index 3 is past the last CRLF-ended line, so it gives empty text, as -1 does.
    EXPECT_EQ(ResourceStore().ResourceLine(3), "");
    EXPECT_EQ(ResourceStore().ResourceLine(-1), "");
    HeadlessResourceStore().AddItem("mxDiff", {1, 2, 3});
    ASSERT_TRUE(ResourceStore().FindItem("mxdiff"));
    EXPECT_EQ(ResourceStore().FindItem("mxDiff")->size(), 3u);
    EXPECT_FALSE(ResourceStore().FindItem("mxhdr"));
}

// Fitting the static background picture to the render size.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/VecImage.h"
#include "control/Background.h"
#include "control/CameraView.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// A picture whose columns below `split` are red and the rest blue.
TXKTSingleImage Halves(int w, int h, int split)
{
    // Alpha is full for both colours, so they differ from the all-zero transparent pixels that the
    // fitting leaves outside the picture.
    TXKTSingleImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixel32(x, y, x < split ? 0xFFFF0000u : 0xFF0000FFu);
    img.UpdateSize();
    return img;
}

bool IsRed(uint32_t p)
{
    return p == 0xFFFF0000u;
}
bool IsBlue(uint32_t p)
{
    return p == 0xFF0000FFu;
}

// The fixture saves the view size and restores it afterwards, makes sure both watermark images
// exist because the tests dereference them, and starts and ends with zero offsets and stereo off.
class BackgroundTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        savedW = doc.Camera.ViewWidth;
        savedH = doc.Camera.ViewHeight;
        if (!doc.WatermarkSource) doc.WatermarkSource = std::make_unique<TXKTSingleImage>();
        if (!doc.WatermarkImage) doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
        doc.Settings.WatermarkOffsetX = doc.Settings.WatermarkOffsetY = 0;
        doc.Settings.Stereo = false;
    }
    void TearDown() override
    {
        doc.Camera.ViewWidth = savedW;
        doc.Camera.ViewHeight = savedH;
        *doc.WatermarkSource = TXKTSingleImage();
        *doc.WatermarkImage = TXKTSingleImage();
        doc.Settings.WatermarkProp = 0;
        doc.Settings.WatermarkOffsetX = doc.Settings.WatermarkOffsetY = 0;
        doc.Settings.Stereo = false;
    }
    int32_t savedW = 0, savedH = 0;
};

TEST_F(BackgroundTest, CoverKeepsTheAspectAndShowsTheMiddle)
{
    // 2000 x 1000 on 800 x 600: resized to 1200 x 600, shifted by 200
    *doc.WatermarkSource = Halves(2000, 1000, 1000);
    doc.Camera.ViewWidth = 800;
    doc.Camera.ViewHeight = 600;
    doc.Settings.WatermarkProp = 1;
    // Cover scales by the larger of 800/2000 = 0.4 and 600/1000 = 0.6, and with the update flag
    // set it writes the offset of the centred crop.
    FitWatermarkImage(doc, true);
    EXPECT_EQ(doc.Settings.WatermarkOffsetX, 200);
    EXPECT_EQ(doc.Settings.WatermarkOffsetY, 0);
    ASSERT_EQ(doc.WatermarkImage->Width(), 800);
    ASSERT_EQ(doc.WatermarkImage->Height(), 600);
    // the source's middle (x 1000) lands at 1200 / 2 - 200 = 400
    for (int y : {0, 300, 599}) {
        EXPECT_TRUE(IsRed(doc.WatermarkImage->GetPixel32(0, y)));
        // The checks stay four pixels away from the red/blue edge at x 400, so resampling at the
        // border cannot decide them.
        EXPECT_TRUE(IsRed(doc.WatermarkImage->GetPixel32(396, y)));
        EXPECT_TRUE(IsBlue(doc.WatermarkImage->GetPixel32(404, y)));
        EXPECT_TRUE(IsBlue(doc.WatermarkImage->GetPixel32(799, y)));
    }
    // a tall picture is fitted in width and shifted vertically
    *doc.WatermarkSource = Halves(100, 400, 50);
    // For a 100 x 400 picture the scale is the larger of 8 and 1.5, which gives 800 x 3200 and a
    // vertical offset of (3200 - 600) / 2 = 1300.
    FitWatermarkImage(doc, true);
    EXPECT_EQ(doc.Settings.WatermarkOffsetX, 0);
    EXPECT_EQ(doc.Settings.WatermarkOffsetY, (3200 - 600) / 2);
}

TEST_F(BackgroundTest, UnscaledIsCentredWithATransparentBorder)
{
    *doc.WatermarkSource = Halves(400, 300, 200);
    doc.Camera.ViewWidth = 800;
    doc.Camera.ViewHeight = 600;
    doc.Settings.WatermarkProp = 2;
    // Unscaled mode keeps 400 x 300 and centres it in 800 x 600: the offsets are -200 and -150,
    // and the picture fills x 200..599 and y 150..449.
    FitWatermarkImage(doc, true);
    EXPECT_EQ(doc.Settings.WatermarkOffsetX, -200);
    EXPECT_EQ(doc.Settings.WatermarkOffsetY, -150);
    // Everything outside that rectangle is 0, a transparent border; the checks at 600,449 and
    // 300,450 sit one pixel past its right and bottom edges.
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(0, 0), 0u);
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(199, 300), 0u);
    EXPECT_TRUE(IsRed(doc.WatermarkImage->GetPixel32(200, 150)));
    EXPECT_TRUE(IsBlue(doc.WatermarkImage->GetPixel32(599, 449)));
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(600, 449), 0u);
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(300, 450), 0u);
}

TEST_F(BackgroundTest, StretchKeepsEarlierOffsetsWithoutUpdate)
{
    *doc.WatermarkSource = Halves(800, 600, 400);
    doc.Camera.ViewWidth = 800;
    doc.Camera.ViewHeight = 600;
    doc.Settings.WatermarkProp = 7; // unknown modes stretch
    doc.Settings.WatermarkOffsetX = 10;
    // With the update flag off, the earlier X offset of 10 stays in use, so the image is shifted
    // 10 to the left and the red/blue edge moves from 400 to 390.
    FitWatermarkImage(doc, false);
    EXPECT_EQ(doc.Settings.WatermarkOffsetX, 10);
    EXPECT_TRUE(IsRed(doc.WatermarkImage->GetPixel32(385, 10)));
    EXPECT_TRUE(IsBlue(doc.WatermarkImage->GetPixel32(395, 10)));
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(795, 10), 0u) << "shifted out past the right edge";
    // With the flag on, stretch writes its own offset of zero.
    FitWatermarkImage(doc, true);
    EXPECT_EQ(doc.Settings.WatermarkOffsetX, 0);
}

TEST_F(BackgroundTest, StereoHalvesShowTheSameMiddleHalf)
{
    // stripes at a quarter and three quarters
    TXKTSingleImage img(800, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            img.SetPixel32(x, y, 0xFF000000u | static_cast<uint32_t>(x / 4));
    img.UpdateSize();
    *doc.WatermarkSource = img;
    doc.Camera.ViewWidth = 800;
    doc.Camera.ViewHeight = 600;
    doc.Settings.WatermarkProp = 0;
    doc.Settings.Stereo = true;
    // With stereo on, each 400-wide half of the render shows the source's columns 200..599
    // unscaled, so the two halves match each other and column x matches source column x + 200.
    FitWatermarkImage(doc, true);
    for (int x = 0; x < 400; x += 13) {
        EXPECT_EQ(doc.WatermarkImage->GetPixel32(x, 20), doc.WatermarkImage->GetPixel32(x + 400, 20)) << x;
        EXPECT_EQ(doc.WatermarkImage->GetPixel32(x, 20), img.GetPixel32(x + 200, 20)) << x;
    }
}

TEST_F(BackgroundTest, NoPictureGivesAnAllZeroImageOfTheRenderSize)
{
    *doc.WatermarkSource = TXKTSingleImage();
    doc.Camera.ViewWidth = 64;
    doc.Camera.ViewHeight = 48;
    // Without a source picture every mode gives a 64 x 48 image of zero pixels, whatever the mode.
    for (int prop : {0, 1, 2}) {
        doc.Settings.WatermarkProp = prop;
        FitWatermarkImage(doc, true);
        ASSERT_EQ(doc.WatermarkImage->Width(), 64);
        ASSERT_EQ(doc.WatermarkImage->Height(), 48);
        EXPECT_EQ(doc.WatermarkImage->GetPixel32(0, 0), 0u);
        EXPECT_EQ(doc.WatermarkImage->GetPixel32(63, 47), 0u);
    }
}

} // namespace
} // namespace cx

// Fitting the static background picture to the render size.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/VecImage.h"
#include "control/Background.h"
#include "control/CameraView.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {
namespace {

// A picture whose columns below `split` are red and the rest blue.
TXKTSingleImage Halves(int w, int h, int split)
{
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

class BackgroundTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedW = ProgramDocument.Camera.ViewWidth;
        savedH = ProgramDocument.Camera.ViewHeight;
        if (!ProgramDocument.WatermarkSource)
            ProgramDocument.WatermarkSource = std::make_unique<TXKTSingleImage>();
        if (!ProgramDocument.WatermarkImage)
            ProgramDocument.WatermarkImage = std::make_unique<TXKTSingleImage>();
        ProgramDocument.Settings.WatermarkOffsetX = ProgramDocument.Settings.WatermarkOffsetY = 0;
        ProgramDocument.Settings.Stereo = false;
    }
    void TearDown() override
    {
        ProgramDocument.Camera.ViewWidth = savedW;
        ProgramDocument.Camera.ViewHeight = savedH;
        *ProgramDocument.WatermarkSource = TXKTSingleImage();
        *ProgramDocument.WatermarkImage = TXKTSingleImage();
        ProgramDocument.Settings.WatermarkProp = 0;
        ProgramDocument.Settings.WatermarkOffsetX = ProgramDocument.Settings.WatermarkOffsetY = 0;
        ProgramDocument.Settings.Stereo = false;
    }
    int32_t savedW = 0, savedH = 0;
};

TEST_F(BackgroundTest, CoverKeepsTheAspectAndShowsTheMiddle)
{
    // 2000 x 1000 on 800 x 600: resized to 1200 x 600, shifted by 200
    *ProgramDocument.WatermarkSource = Halves(2000, 1000, 1000);
    ProgramDocument.Camera.ViewWidth = 800;
    ProgramDocument.Camera.ViewHeight = 600;
    ProgramDocument.Settings.WatermarkProp = 1;
    FitWatermarkImage(ProgramDocument, true);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetX, 200);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetY, 0);
    ASSERT_EQ(ProgramDocument.WatermarkImage->Width(), 800);
    ASSERT_EQ(ProgramDocument.WatermarkImage->Height(), 600);
    // the source's middle (x 1000) lands at 1200 / 2 - 200 = 400
    for (int y : {0, 300, 599}) {
        EXPECT_TRUE(IsRed(ProgramDocument.WatermarkImage->GetPixel32(0, y)));
        EXPECT_TRUE(IsRed(ProgramDocument.WatermarkImage->GetPixel32(396, y)));
        EXPECT_TRUE(IsBlue(ProgramDocument.WatermarkImage->GetPixel32(404, y)));
        EXPECT_TRUE(IsBlue(ProgramDocument.WatermarkImage->GetPixel32(799, y)));
    }
    // a tall picture is fitted in width and shifted vertically
    *ProgramDocument.WatermarkSource = Halves(100, 400, 50);
    FitWatermarkImage(ProgramDocument, true);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetX, 0);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetY, (3200 - 600) / 2);
}

TEST_F(BackgroundTest, UnscaledIsCentredWithATransparentBorder)
{
    *ProgramDocument.WatermarkSource = Halves(400, 300, 200);
    ProgramDocument.Camera.ViewWidth = 800;
    ProgramDocument.Camera.ViewHeight = 600;
    ProgramDocument.Settings.WatermarkProp = 2;
    FitWatermarkImage(ProgramDocument, true);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetX, -200);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetY, -150);
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(0, 0), 0u);
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(199, 300), 0u);
    EXPECT_TRUE(IsRed(ProgramDocument.WatermarkImage->GetPixel32(200, 150)));
    EXPECT_TRUE(IsBlue(ProgramDocument.WatermarkImage->GetPixel32(599, 449)));
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(600, 449), 0u);
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(300, 450), 0u);
}

TEST_F(BackgroundTest, StretchKeepsEarlierOffsetsWithoutUpdate)
{
    *ProgramDocument.WatermarkSource = Halves(800, 600, 400);
    ProgramDocument.Camera.ViewWidth = 800;
    ProgramDocument.Camera.ViewHeight = 600;
    ProgramDocument.Settings.WatermarkProp = 7; // unknown modes stretch
    ProgramDocument.Settings.WatermarkOffsetX = 10;
    FitWatermarkImage(ProgramDocument, false);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetX, 10);
    EXPECT_TRUE(IsRed(ProgramDocument.WatermarkImage->GetPixel32(385, 10)));
    EXPECT_TRUE(IsBlue(ProgramDocument.WatermarkImage->GetPixel32(395, 10)));
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(795, 10), 0u) << "shifted out past the right edge";
    FitWatermarkImage(ProgramDocument, true);
    EXPECT_EQ(ProgramDocument.Settings.WatermarkOffsetX, 0);
}

TEST_F(BackgroundTest, StereoHalvesShowTheSameMiddleHalf)
{
    // stripes at a quarter and three quarters
    TXKTSingleImage img(800, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            img.SetPixel32(x, y, 0xFF000000u | static_cast<uint32_t>(x / 4));
    img.UpdateSize();
    *ProgramDocument.WatermarkSource = img;
    ProgramDocument.Camera.ViewWidth = 800;
    ProgramDocument.Camera.ViewHeight = 600;
    ProgramDocument.Settings.WatermarkProp = 0;
    ProgramDocument.Settings.Stereo = true;
    FitWatermarkImage(ProgramDocument, true);
    for (int x = 0; x < 400; x += 13) {
        EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(x, 20),
                  ProgramDocument.WatermarkImage->GetPixel32(x + 400, 20))
            << x;
        EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(x, 20), img.GetPixel32(x + 200, 20)) << x;
    }
}

TEST_F(BackgroundTest, NoPictureGivesAnAllZeroImageOfTheRenderSize)
{
    *ProgramDocument.WatermarkSource = TXKTSingleImage();
    ProgramDocument.Camera.ViewWidth = 64;
    ProgramDocument.Camera.ViewHeight = 48;
    for (int prop : {0, 1, 2}) {
        ProgramDocument.Settings.WatermarkProp = prop;
        FitWatermarkImage(ProgramDocument, true);
        ASSERT_EQ(ProgramDocument.WatermarkImage->Width(), 64);
        ASSERT_EQ(ProgramDocument.WatermarkImage->Height(), 48);
        EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(0, 0), 0u);
        EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(63, 47), 0u);
    }
}

} // namespace
} // namespace cx

// The view's picture while the static background picture is dragged.
#include "control/BackgroundPreview.h"

#include <gtest/gtest.h>

#include <memory>

#include "codecs/VecImage.h"
#include "control/Document.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"

namespace cx {
namespace {

class BackgroundPreviewTest : public ::testing::Test
{

  protected:
    void SetUp() override
    {
        savedW_ = ProgramDocument.Camera.ViewWidth;
        savedH_ = ProgramDocument.Camera.ViewHeight;
        ProgramDocument.Camera.ViewWidth = 40;
        ProgramDocument.Camera.ViewHeight = 20;
        if (!ProgramDocument.WatermarkSource)
            ProgramDocument.WatermarkSource = std::make_unique<TXKTSingleImage>();
        if (!ProgramDocument.WatermarkImage)
            ProgramDocument.WatermarkImage = std::make_unique<TXKTSingleImage>();
        // columns 0-19 red, 20-39 blue: the two halves of the view at its own size
        *ProgramDocument.WatermarkSource = TXKTSingleImage(40, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                ProgramDocument.WatermarkSource->SetPixel32(x, y, x < 20 ? 0xffff0000u : 0xff0000ffu);
        ProgramDocument.Settings.ShowWatermark = true;
        ProgramDocument.Settings.WatermarkProp = 2;
        ProgramDocument.Settings.WatermarkOffsetX = ProgramDocument.Settings.WatermarkOffsetY = 0;
        ProgramDocument.Session().Film.DisplayImage = TXKTSingleImage(40, 20); // all transparent
    }
    void TearDown() override
    {
        ProgramDocument.Camera.ViewWidth = savedW_;
        ProgramDocument.Camera.ViewHeight = savedH_;
        *ProgramDocument.WatermarkSource = TXKTSingleImage();
        *ProgramDocument.WatermarkImage = TXKTSingleImage();
        ProgramDocument.Settings.ShowWatermark = false;
        ProgramDocument.Settings.WatermarkProp = 0;
        ProgramDocument.Settings.WatermarkOffsetX = ProgramDocument.Settings.WatermarkOffsetY = 0;
        ProgramDocument.Settings.Stereo = false;
        RunState.ContinueRendering = false;
        RunState.DrawThreadsRunning = 0;
        ProgramDocument.Session().Film.DisplayImage = TXKTSingleImage();
    }
    int32_t savedW_ = 0, savedH_ = 0;
};

TEST_F(BackgroundPreviewTest, NothingIsRebuiltWhilePassesRunOrWithoutAPicture)
{
    struct Case
    {
        const char* what;
        void (*set)();
    };
    const Case cases[] = {
        {"passes follow each other", [] { RunState.ContinueRendering = true; }},
        {"a draw thread still reads the picture", [] { RunState.DrawThreadsRunning = 1; }},
        {"the picture is not shown", [] { ProgramDocument.Settings.ShowWatermark = false; }},
        {"no picture is loaded", [] { *ProgramDocument.WatermarkSource = TXKTSingleImage(); }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set();
        *ProgramDocument.WatermarkImage = TXKTSingleImage(3, 3); // a marker the rebuild would replace
        ProgramDocument.Settings.WatermarkOffsetX = 7;
        TBackgroundPreview preview;
        EXPECT_FALSE(BuildBackgroundPreview(ProgramDocument, preview)) << c.what;
        EXPECT_EQ(ProgramDocument.WatermarkImage->Width(), 3) << c.what;
        EXPECT_TRUE(preview.Pixels.empty()) << c.what;
        TearDown();
    }
}

TEST_F(BackgroundPreviewTest, StereoShowsTheMiddleHalfInBothHalves)
{
    ProgramDocument.Settings.Stereo = true;
    ProgramDocument.Settings.WatermarkOffsetX = 0;
    TBackgroundPreview preview;
    ASSERT_TRUE(BuildBackgroundPreview(ProgramDocument, preview));
    ASSERT_EQ(preview.Width, 40);
    ASSERT_EQ(preview.Height, 20);
    // the middle half (columns 10-29) goes to 0-19 and again to 20-39
    for (int x = 0; x < 40; ++x) {
        const int source = x % 20 + 10;
        EXPECT_EQ(preview.Pixels[size_t(5 * 40 + x)], source < 20 ? 0xffff0000u : 0xff0000ffu) << x;
    }
    // it became the background picture the next pass samples
    EXPECT_EQ(ProgramDocument.WatermarkImage->GetPixel32(35, 5), 0xff0000ffu);
}

TEST_F(BackgroundPreviewTest, APictureSmallerThanTheViewCoversOnlyItsPart)
{
    TFilm& film = ProgramDocument.Session().Film;
    // right after a resize the developed picture is still the old size
    film.DisplayImage = TXKTSingleImage(10, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            film.DisplayImage.SetPixel32(x, y, x < 5 ? 0xff00ff00u : 0x80ffffffu);
    ProgramDocument.Settings.WatermarkOffsetX = -30; // the picture starts at column 30; left of it nothing
    TBackgroundPreview preview;
    ASSERT_TRUE(BuildBackgroundPreview(ProgramDocument, preview));
    auto at = [&](int x, int y) { return preview.Pixels[size_t(y * 40 + x)]; };
    EXPECT_EQ(at(2, 1), 0xff00ff00u);  // opaque: the rendered pixel
    EXPECT_EQ(at(7, 1), 0xff808080u);  // half over black
    EXPECT_EQ(at(7, 10), 0xff000000u); // neither picture
    EXPECT_EQ(at(35, 1), 0xffff0000u); // the background's first column
    EXPECT_EQ(at(35, 15), 0xffff0000u);
}

} // namespace
} // namespace cx

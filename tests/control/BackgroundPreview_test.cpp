// The view's picture while the static background picture is dragged.
#include "control/BackgroundPreview.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "codecs/VecImage.h"
#include "control/Document.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

class BackgroundPreviewTest : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        savedW_ = doc.Camera.ViewWidth;
        savedH_ = doc.Camera.ViewHeight;
        doc.Camera.ViewWidth = 40;
        doc.Camera.ViewHeight = 20;
        if (!doc.WatermarkSource) doc.WatermarkSource = std::make_unique<TXKTSingleImage>();
        if (!doc.WatermarkImage) doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
        // columns 0-19 red, 20-39 blue: the two halves of the view at its own size
        *doc.WatermarkSource = TXKTSingleImage(40, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                doc.WatermarkSource->SetPixel32(x, y, x < 20 ? 0xffff0000u : 0xff0000ffu);
        doc.Settings.ShowWatermark = true;
        doc.Settings.WatermarkProp = 2;
        doc.Settings.WatermarkOffsetX = doc.Settings.WatermarkOffsetY = 0;
        doc.Session().Film.DisplayImage = TXKTSingleImage(40, 20); // all transparent
    }
    void TearDown() override
    {
        doc.Camera.ViewWidth = savedW_;
        doc.Camera.ViewHeight = savedH_;
        *doc.WatermarkSource = TXKTSingleImage();
        *doc.WatermarkImage = TXKTSingleImage();
        doc.Settings.ShowWatermark = false;
        doc.Settings.WatermarkProp = 0;
        doc.Settings.WatermarkOffsetX = doc.Settings.WatermarkOffsetY = 0;
        doc.Settings.Stereo = false;
        RunState.ContinueRendering = false;
        RunState.DrawThreadsRunning = 0;
        doc.Session().Film.DisplayImage = TXKTSingleImage();
    }
    int32_t savedW_ = 0, savedH_ = 0;
};

TEST_F(BackgroundPreviewTest, NothingIsRebuiltWhilePassesRunOrWithoutAPicture)
{
    struct Case
    {
        const char* what;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"passes follow each other", [] { RunState.ContinueRendering = true; }},
        {"a draw thread still reads the picture", [] { RunState.DrawThreadsRunning = 1; }},
        {"the picture is not shown", [&] { doc.Settings.ShowWatermark = false; }},
        {"no picture is loaded", [&] { *doc.WatermarkSource = TXKTSingleImage(); }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set();
        *doc.WatermarkImage = TXKTSingleImage(3, 3); // a marker the rebuild would replace
        doc.Settings.WatermarkOffsetX = 7;
        TBackgroundPreview preview;
        EXPECT_FALSE(BuildBackgroundPreview(doc, preview)) << c.what;
        EXPECT_EQ(doc.WatermarkImage->Width(), 3) << c.what;
        EXPECT_TRUE(preview.Pixels.empty()) << c.what;
        TearDown();
    }
}

TEST_F(BackgroundPreviewTest, StereoShowsTheMiddleHalfInBothHalves)
{
    doc.Settings.Stereo = true;
    doc.Settings.WatermarkOffsetX = 0;
    TBackgroundPreview preview;
    ASSERT_TRUE(BuildBackgroundPreview(doc, preview));
    ASSERT_EQ(preview.Width, 40);
    ASSERT_EQ(preview.Height, 20);
    // the middle half (columns 10-29) goes to 0-19 and again to 20-39
    for (int x = 0; x < 40; ++x) {
        const int source = x % 20 + 10;
        EXPECT_EQ(preview.Pixels[size_t(5 * 40 + x)], source < 20 ? 0xffff0000u : 0xff0000ffu) << x;
    }
    // it became the background picture the next pass samples
    EXPECT_EQ(doc.WatermarkImage->GetPixel32(35, 5), 0xff0000ffu);
}

TEST_F(BackgroundPreviewTest, APictureSmallerThanTheViewCoversOnlyItsPart)
{
    TFilm& film = doc.Session().Film;
    // right after a resize the developed picture is still the old size
    film.DisplayImage = TXKTSingleImage(10, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            film.DisplayImage.SetPixel32(x, y, x < 5 ? 0xff00ff00u : 0x80ffffffu);
    doc.Settings.WatermarkOffsetX = -30; // the picture starts at column 30; left of it nothing
    TBackgroundPreview preview;
    ASSERT_TRUE(BuildBackgroundPreview(doc, preview));
    auto at = [&](int x, int y) { return preview.Pixels[size_t(y * 40 + x)]; };
    EXPECT_EQ(at(2, 1), 0xff00ff00u);  // opaque: the rendered pixel
    EXPECT_EQ(at(7, 1), 0xff808080u);  // half over black
    EXPECT_EQ(at(7, 10), 0xff000000u); // neither picture
    EXPECT_EQ(at(35, 1), 0xffff0000u); // the background's first column
    EXPECT_EQ(at(35, 15), 0xffff0000u);
}

} // namespace
} // namespace cx

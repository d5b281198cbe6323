#include "control/ImageExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/AtomicFile.h"
#include "tests/common/FileFaults.h"
#include "tests/common/ReadBack.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// The window the headless app installed.
THeadlessMainWindow& ExportWin()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

class ImageExport : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        doc.Settings.RenderSelection = false;
        MainState.ModelFileName = dir_ + "/scene.cmz";
    }
    // A w x h render whose developed pixel i is 0x40RRGGBB with RR = i and
    // its sum (i + 1, 2, 3, 0) over 1 sample.
    void Render(int32_t w, int32_t h)
    {
        SetRenderSize(doc, w, h);
        PrepareRenderPass(doc);
        doc.Session().Film.DisplayImage = TXKTSingleImage(w, h);
        for (int32_t i = 0; i < w * h; ++i) {
            doc.Session().Film.DisplayImage.SetPixel32(i % w, i / w,
                                                       0x40000000u | uint32_t(i) << 16 | 0x2030u);
            doc.Session().Film.AccumBuffer[size_t(i)] = TVec4{float(i + 1), 2, 3, 0};
            doc.Session().Film.SampleCounts[size_t(i)] = 1;
        }
        doc.State.PassCount = 1;
    }
    static std::string Text(const std::vector<uint8_t>& b, size_t n)
    {
        return std::string(b.begin(), b.begin() + n);
    }
    // The render region from (left, top) to (right, bottom), bounds included.
    void SelectRegion(int32_t left, int32_t right, int32_t top, int32_t bottom) const
    {
        doc.Settings.RenderSelection = true;
        doc.Settings.RecLeft = left;
        doc.Settings.RecRight = right;
        doc.Settings.RecTop = top;
        doc.Settings.RecBottom = bottom;
    }
    test_support::TTestFolder folder_; // also the settings store's
    const std::string dir_ = folder_.Path();
};

TEST_F(ImageExport, RadianceFileOfTwoPixels)
{
    SetRenderSize(doc, 2, 1);
    PrepareRenderPass(doc);
    doc.Session().Film.AccumBuffer[0] = TVec4{2, 4, 6, 1};
    doc.Session().Film.SampleCounts[0] = 2;
    doc.Session().Film.SampleCounts[1] = 0;
    const std::vector<uint8_t> b = EncodeRadianceHdr(doc, ExportRect(doc));
    const std::string header = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    ASSERT_EQ(b.size(), header.size() + 8);
    EXPECT_EQ(Text(b, header.size()), header);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(header.size()), b.end()),
              (std::vector<uint8_t>{64, 128, 192, 130, 0, 0, 0, 0}));
}

TEST_F(ImageExport, ARegionSavesTheRegionItsBoundsIncluded)
{
    Render(4, 3);
    SelectRegion(1, 2, 1, 2);
    const TImageRect r = ExportRect(doc);
    EXPECT_EQ((std::vector<int32_t>{r.Left, r.Top, r.Width, r.Height}), (std::vector<int32_t>{1, 1, 2, 2}));
    const std::vector<uint8_t> b = EncodeRadianceHdr(doc, r);
    const std::string header = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
    ASSERT_EQ(b.size(), header.size() + 16);
    EXPECT_EQ(Text(b, header.size()), header);
    // the region's first pixel is render pixel 5: (6, 2, 3) -> v = 6, m = 0.75, e = 3
    uint8_t expected[4];
    RGBToRGBE(expected, TVec3{6, 2, 3, 0});
    EXPECT_EQ(std::memcmp(b.data() + header.size(), expected, 4), 0);
    RGBToRGBE(expected, TVec3{11, 2, 3, 0}); // last: pixel 10
    EXPECT_EQ(std::memcmp(b.data() + header.size() + 12, expected, 4), 0);
    TXKTSingleImage p = ExportPicture(doc, r, false, false);
    EXPECT_EQ(p.Width(), 2);
    EXPECT_EQ(p.Height(), 2);
    EXPECT_EQ(p.GetPixel32(0, 0), 0xFF052030u);
    EXPECT_EQ(p.GetPixel32(1, 1), 0xFF0A2030u);
    // a region reaching past the render is clipped to it
    doc.Settings.RecRight = 50;
    EXPECT_EQ(ExportRect(doc).Width, 3);
}

// What the picture to save holds beside the developed pixels of the whole
// render: their alpha kept when saved transparent; only the part of a
// region the developed picture has (a picture smaller than the render
// leaves the rest black, opaque unless transparent); an opaque black
// picture without a developed one; and, from the preview, the preview's
// own pixels of the region, or an error when it gave none or too small a
// picture.
TEST_F(ImageExport, ThePictureToSaveFromTheRenderOrThePreview)
{
    Render(4, 3);
    const TImageRect all = ExportRect(doc);
    TXKTSingleImage kept = ExportPicture(doc, all, true, false);
    EXPECT_EQ(kept.GetPixel32(2, 1), 0x40062030u) << "the alpha kept";
    EXPECT_EQ(ExportPicture(doc, all, false, false).GetPixel32(2, 1), 0xFF062030u);

    // a developed picture smaller than the render: its part, the rest black
    TFilm& film = doc.Session().Film;
    film.DisplayImage = TXKTSingleImage(2, 2);
    film.DisplayImage.SetPixel32(1, 1, 0x40112233u);
    TXKTSingleImage part = ExportPicture(doc, all, false, false);
    EXPECT_EQ(part.GetPixel32(1, 1), 0xFF112233u);
    EXPECT_EQ(part.GetPixel32(3, 2), 0xFF000000u) << "beyond the developed picture";
    EXPECT_EQ(ExportPicture(doc, all, true, false).GetPixel32(3, 2), 0x00000000u);

    // no developed picture at all
    film.DisplayImage = TXKTSingleImage();
    TXKTSingleImage none = ExportPicture(doc, all, false, false);
    EXPECT_EQ(none.Width(), 4);
    EXPECT_EQ(none.GetPixel32(0, 0), 0xFF000000u);

    // the preview's picture, as shown, for the region
    TXKTSingleImage shown(4, 3);
    shown.SetPixel32(2, 2, 0x80445566u);
    HeadlessFileUi().previewPicture = shown;
    SelectRegion(1, 2, 1, 2);
    const TImageRect region = ExportRect(doc);
    TXKTSingleImage fromPreview = ExportPicture(doc, region, false, true);
    EXPECT_EQ(fromPreview.Width(), 2);
    EXPECT_EQ(fromPreview.GetPixel32(1, 1), 0x80445566u) << "the preview's pixel, alpha as read";
    HeadlessFileUi().previewPicture = TXKTSingleImage(2, 2);
    EXPECT_THROW(ExportPicture(doc, region, false, true), std::runtime_error) << "too small";
    HeadlessFileUi().previewPicture = TXKTSingleImage();
    EXPECT_THROW(ExportPicture(doc, region, false, true), std::runtime_error) << "none";
}

// The HDR file of a region: a pixel without samples, and one beyond the
// render's sums (buffers smaller than the view), hold no light.
TEST_F(ImageExport, RadiancePixelsWithoutSamplesOrSumsHoldNoLight)
{
    Render(3, 2);
    TFilm& film = doc.Session().Film;
    film.SampleCounts[1] = 0;
    film.SampleCounts.resize(5);
    film.AccumBuffer.resize(4);
    const std::vector<uint8_t> b = EncodeRadianceHdr(doc, ExportRect(doc));
    const std::string header = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n";
    ASSERT_EQ(b.size(), header.size() + 24);
    uint8_t expected[4];
    RGBToRGBE(expected, TVec3{1, 2, 3, 0});
    EXPECT_EQ(std::memcmp(b.data() + header.size(), expected, 4), 0) << "pixel 0";
    for (const size_t pixel : {1u, 4u, 5u}) {
        const uint8_t* p = b.data() + header.size() + 4 * pixel;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(4, 0)) << "pixel " << pixel;
    }
}

TEST_F(ImageExport, NameProposalDropsOnlyTheFilesExtension)
{
    EXPECT_EQ(ImageNameProposal("/m/scene.cmz"), "/m/scene");
    EXPECT_EQ(ImageNameProposal("/m/scene"), "/m/scene");
    EXPECT_EQ(ImageNameProposal("/m.v2/scene"), "/m.v2/scene");
    EXPECT_EQ(ImageNameProposal(""), "");
    EXPECT_EQ(FilterType(ImageSaveFilters()[size_t(DefaultImageFilter())]), "png");
    EXPECT_EQ(FilterType(ImageSaveFilters().back()), "hdr");
}

TEST_F(ImageExport, TheActionAsksWritesAndResumes)
{
    Render(3, 2);
    auto& ui = HeadlessFileUi();
    auto& window = ExportWin();
    const auto& filters = ImageSaveFilters();
    auto entry = [&](const char* type) {
        for (size_t i = 0; i < filters.size(); ++i)
            if (FilterType(filters[i]) == type) return int32_t(i);
        return -1;
    };
    struct Case
    {
        const char* name;
        const char* type;
        TModalResult answer;
        bool asked;
        const char* written;
    };
    const Case cases[] = {
        {"plain", "png", mrNo, true, "plain.png"}, // no extension typed: the entry's
        {"clear.png", "png", mrYes, true, "clear.png"},
        {"photo.jpg", "jpg", mrYes, false, "photo.jpg"},
        // the typed extension decides the type, the question and the writer
        {"typed.jpg", "png", mrNo, false, "typed.jpg"},
        {"linear.hdr", "png", mrYes, false, "linear.hdr"},
        {"named.png", "hdr", mrNo, true, "named.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        window.SetDialogResult(c.answer);
        HeadlessMainForm().hintText.clear();
        ui.saveImageAnswer = TSaveImageChoice{dir_ + "/" + c.name, entry(c.type)};
        acSaveImageExecute(doc);
        // the hint line says where the picture went
        EXPECT_EQ(HeadlessMainForm().hintText, "Image saved to \"" + dir_ + "/" + c.written + "\".");
        const auto dialogs = window.Snapshot().dialogs;
        EXPECT_EQ(dialogs.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(dialogs[0], "Save with transparent background?");
        }
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/" + c.written));
        EXPECT_EQ(RunState.PauseDepth.load(), 0); // resumed
    }
    EXPECT_EQ(ui.Last("saveImage")->folder, dir_ + "/");
    EXPECT_EQ(ui.Last("saveImage")->fileName, "scene");
    EXPECT_EQ(ui.Last("saveImage")->selected, DefaultImageFilter());

    TXKTSingleImage opaque = TXKTSingleImage::CreateFromFile(dir_ + "/plain.png", doc.Session().Control);
    TXKTSingleImage clear = TXKTSingleImage::CreateFromFile(dir_ + "/clear.png", doc.Session().Control);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(opaque.GetPixel32(x, y) >> 24, 255u);
            EXPECT_EQ(clear.GetPixel32(x, y), doc.Session().Film.DisplayImage.GetPixel32(x, y));
        }
    const auto hdr = test_support::ReadBack(dir_ + "/linear.hdr", 1 << 20);
    EXPECT_EQ(Text(hdr, 6), "#?RGBE");
    const auto png = test_support::ReadBack(dir_ + "/named.png", 1 << 20);
    ASSERT_GE(png.size(), 4u);
    EXPECT_EQ(Text(png, 4).substr(1), "PNG");

    // a format nobody writes is said by its name, before any question
    window.Clear();
    ui.saveImageAnswer = TSaveImageChoice{dir_ + "/odd.xyz", entry("png")};
    HeadlessMainForm().hintText.clear();
    acSaveImageExecute(doc);
    ASSERT_EQ(window.Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(window.Snapshot().dialogs[0], UnknownImageTypeText("xyz"));
    EXPECT_EQ(HeadlessMainForm().hintText, ""); // nothing saved, nothing said
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/odd.xyz"));
    // an existing file of no known type: still the type alone, nothing to replace
    test_support::WriteAll(dir_ + "/x.xyz", "kept");
    window.Clear();
    window.SetDialogResult(mrYes);
    ui.saveImageAnswer = TSaveImageChoice{dir_ + "/x.xyz", entry("png")};
    acSaveImageExecute(doc);
    EXPECT_EQ(window.Snapshot().dialogs, std::vector<std::string>{UnknownImageTypeText("xyz")});
    // an existing picture: asked once its type is known; No keeps it
    test_support::WriteAll(dir_ + "/old.jpg", "kept");
    for (const TModalResult answer : {mrNo, mrYes}) {
        window.Clear();
        window.SetDialogResult(answer);
        ui.saveImageAnswer = TSaveImageChoice{dir_ + "/old.jpg", entry("png")};
        acSaveImageExecute(doc);
        EXPECT_EQ(window.Snapshot().dialogs, std::vector<std::string>{ReplaceImageText(dir_ + "/old.jpg")});
        EXPECT_EQ(std::filesystem::file_size(dir_ + "/old.jpg") == 4, answer == mrNo);
    }
    // cancelled: nothing
    window.Clear();
    ui.saveImageAnswer.reset();
    acSaveImageExecute(doc);
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// "Save image as..." over an earlier picture (a PNG and a Radiance file),
// failed at each of its file operations in turn (and with the disk filling
// up): the earlier picture stays byte for byte with nothing beside it, and
// the box says what failed and that the earlier file was kept.
TEST_F(ImageExport, EveryStepOfASaveFailsWithTheEarlierPictureKept)
{
    Render(3, 2);
    const std::string work = dir_ + "/work";
    std::filesystem::create_directories(work);
    auto& window = ExportWin();
    for (const char* name : {"scene.png", "scene.hdr"}) {
        SCOPED_TRACE(name);
        const std::string file = work + "/" + name;
        const auto reset = [&] { test_support::WriteAll(file, "the earlier picture"); };
        reset();
        const auto before = test_support::FolderSnapshot(work);
        test_support::ForEachFailingStep(
            work, reset,
            [&] {
                window.Clear();
                window.SetDialogResult(mrYes); // replace it, with a transparent background
                HeadlessFileUi().saveImageAnswer = TSaveImageChoice{file, DefaultImageFilter()};
                acSaveImageExecute(doc);
            },
            [&](const test_support::TFailedStep&) {
                EXPECT_EQ(test_support::FolderSnapshot(work), before);
                std::vector<std::string> dialogs = window.Snapshot().dialogs;
                std::erase(dialogs, "Save with transparent background?");
                std::erase(dialogs, ReplaceImageText(file));
                ASSERT_EQ(dialogs.size(), 1u);
                EXPECT_EQ(
                    dialogs[0].rfind("Error saving image to file!\r\n\r\nCannot save \"" + file + "\": ", 0),
                    0u)
                    << dialogs[0];
                EXPECT_NE(dialogs[0].find("The earlier file was kept as it was."), std::string::npos);
                EXPECT_EQ(RunState.PauseDepth.load(), 0);
            });
    }
}

} // namespace
} // namespace cx

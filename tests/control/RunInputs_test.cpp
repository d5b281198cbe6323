// No output of the window replaces a file its run reads: each save (the
// picture, the render data with its settings, the model settings, the
// video) refuses, naming both, an output that is the model file, its
// settings, a texture, a normal map, the environment map, the background
// picture or the render data it goes on from, whichever link or spelling
// names it, and leaves the input byte for byte. The files are inputs
// because the program's own readers read them: the file door keeps what
// they read.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "control/EngineLink.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/ImageExport.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/VideoExport.h"
#include "formats/ModelReader.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "store/AtomicFile.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

namespace fs = std::filesystem;

THeadlessMainWindow& SavingWindow()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

std::string Picture()
{
    TXKTSingleImage picture(2, 2);
    const std::vector<uint8_t> png = picture.SaveToMemory("png");
    return std::string(png.begin(), png.end());
}

class SavesOverInputs : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        ForgetRunInputs();
        InstallHeadlessApp(doc);
        doc.Settings.RenderSelection = false;
        for (const char* name : {"wood.png", "bump.png", "sky.png", "back.png"})
            test_support::WriteAll(Path(name), Picture());
        test_support::WriteAll(
            Path("scene.cmz"),
            "[Candelorix v4.00+]\n"
            "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0\n"
            "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n  map_Kd wood.png\n  Mp bump.png\n[end]\n!EOF\n");
        test_support::WriteAll(Path("scene.cfg"), "EnvironmentMapFileName = " + Path("sky.png") +
                                                      "\r\nWatermarkFileName = " + Path("back.png") + "\r\n");
        MainState.ModelFileName = Path("scene.cmz");
        MainState.SettingsFileName = Path("scene.cfg");
        // read by the program's own readers
        ASSERT_EQ(link::LoadModel(doc, Path("scene.cmz")).Error, "");
        LoadModelSettings(doc, Path("scene.cfg"), false);
        ASSERT_TRUE(doc.Scene.Environment.Loaded);
        ASSERT_TRUE(doc.Settings.ShowWatermark);
        // a render to save, saved and read back: the render data it goes on from
        SetRenderSize(doc, 2, 2);
        PrepareRenderPass(doc);
        doc.Session().Film.DisplayImage = TXKTSingleImage(2, 2);
        for (size_t i = 0; i < 4; ++i) {
            doc.Session().Film.AccumBuffer[i] = TVec4{1, 2, 3, 0};
            doc.Session().Film.SampleCounts[i] = 1;
        }
        doc.State.PassCount = 1;
        WriteRenderDataFile(doc, Path("scene.cdz"));
        HeadlessFileUi().openRenderAnswer = Path("scene.cdz");
        ASSERT_TRUE(ReadRenderData(doc, false));
    }
    void TearDown() override
    {
        doc.Scene.Clear();
        doc.Scene.ClearMaterials();
        doc.Scene.ModelFile.clear();
        HeadlessFileUi().saveImageAnswer.reset();
        HeadlessFileUi().saveRenderAnswer.reset();
        HeadlessFileUi().openRenderAnswer.reset();
        ForgetRunInputs();
    }
    std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }
    test_support::TTestFolder folder_; // also the settings store's
};

// Every save of the window, to `out`: the message it gives.
struct TSave
{
    const char* what;
    const char* extension;
    std::function<std::string(const std::string& out)> run;
};

std::string LastDialog()
{
    const auto dialogs = SavingWindow().Snapshot().dialogs;
    return dialogs.empty() ? std::string() : dialogs.back();
}

TEST_F(SavesOverInputs, NoSaveOfTheWindowReplacesAFileTheRunReads)
{
    const TSave saves[] = {
        {"save image as", ".png",
         [&](const std::string& out) {
             SavingWindow().Clear();
             HeadlessFileUi().saveImageAnswer = TSaveImageChoice{out, DefaultImageFilter()};
             acSaveImageExecute(doc);
             return LastDialog();
         }},
        {"save render data as", ".cdz",
         [&](const std::string& out) {
             HeadlessFileUi().saveRenderAnswer = out;
             try {
                 SaveRenderDataAs(doc);
             } catch (const std::exception& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"save model settings", ".cfg",
         [&](const std::string& out) {
             SavingWindow().Clear();
             const std::string inUse = MainState.SettingsFileName;
             MainState.SettingsFileName = out;
             acSaveSettingsExecute(doc);
             MainState.SettingsFileName = inUse;
             return LastDialog();
         }},
        {"save the video", ".avi",
         [&](const std::string& out) {
             SavingWindow().Clear();
             return ExportVideo(doc, out).error;
         }},
    };
    struct TInput
    {
        const char* what;
        const char* name;
    };
    const TInput inputs[] = {
        {"the model file", "scene.cmz"},       {"the model settings file", "scene.cfg"},
        {"the texture", "wood.png"},           {"the normal map", "bump.png"},
        {"the environment map", "sky.png"},    {"the background picture", "back.png"},
        {"the render data file", "scene.cdz"}, {"the render data file", "scene.cdz.cfg"},
    };
    std::map<std::string, std::string> before;
    for (const TInput& input : inputs)
        before[input.name] = test_support::ReadAll(Path(input.name));
    int refused = 0;
    for (const TSave& save : saves)
        for (const TInput& input : inputs) {
            // the settings save writes the settings file it read, the
            // render data save the render data: their own
            const std::string what = save.what, kind = input.what;
            if ((what == "save model settings" && kind == "the model settings file") ||
                (what == "save render data as" && kind == "the render data file"))
                continue;
            // a symbolic link, a hard link, and a link named through ".."
            for (const std::string spelling : {"link", "hard", "dots"}) {
                SCOPED_TRACE(what + " over " + kind + " by " + spelling);
                const std::string made =
                    Path("out-" + std::string(spelling == "hard" ? "hard" : "link") + save.extension);
                const std::string out =
                    spelling == "dots" ? Path("sub/../" + fs::path(made).filename().string()) : made;
                fs::create_directories(Path("sub"));
                if (spelling == "hard")
                    fs::create_hard_link(Path(input.name), made);
                else
                    fs::create_symlink(input.name, made);
                const std::string message = save.run(out);
                EXPECT_NE(message.find("Cannot save \"" + out + "\": it is " + kind + " \"" +
                                       Path(input.name) + "\" itself."),
                          std::string::npos)
                    << message;
                for (const TInput& i : inputs)
                    EXPECT_EQ(test_support::ReadAll(Path(i.name)), before[i.name]) << i.name;
                EXPECT_EQ(fs::is_symlink(made), spelling != "hard");
                fs::remove(made);
                ++refused;
            }
        }
    EXPECT_EQ(refused, 87);

    // a file of the save's own kind is replaced as ever
    EXPECT_EQ(saves[1].run(Path("scene.cdz")), "");
    EXPECT_EQ(saves[2].run(Path("scene.cfg")), "");
    EXPECT_NE(test_support::ReadAll(Path("scene.cfg")), before["scene.cfg"]);
}

} // namespace
} // namespace cx

// No output of a run replaces one of its inputs: each save of the window
// (the picture, the render data with its settings, the model settings, the
// video) refuses, naming both, an output that is the model file, its
// settings or a texture, whichever link or spelling names it, and leaves the
// input byte for byte.

#include "control/RunInputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/ImageExport.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/VideoExport.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

namespace fs = std::filesystem;

THeadlessMainWindow& SavingWindow()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

class SavesOverInputs : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        doc.Settings.RenderSelection = false;
        test_support::WriteAll(Path("scene.cmz"), "the model");
        test_support::WriteAll(Path("scene.cfg"), "the settings");
        test_support::WriteAll(Path("wood.png"), "the texture");
        MainState.ModelFileName = Path("scene.cmz");
        MainState.SettingsFileName = Path("scene.cfg");
        auto m = std::make_unique<TMaterial>("Wood");
        m->HasTexture = true;
        m->TextureFileName = Path("wood.png");
        doc.Scene.ModelFile = Path("scene.cmz");
        doc.Scene.Materials.Add(std::move(m));
        // a render to save
        SetRenderSize(doc, 2, 2);
        PrepareRenderPass(doc);
        doc.Session().Film.DisplayImage = TXKTSingleImage(2, 2);
        for (size_t i = 0; i < 4; ++i) {
            doc.Session().Film.AccumBuffer[i] = TVec4{1, 2, 3, 0};
            doc.Session().Film.SampleCounts[i] = 1;
        }
        doc.State.PassCount = 1;
    }
    void TearDown() override
    {
        doc.Scene.Clear();
        doc.Scene.ClearMaterials();
        doc.Scene.ModelFile.clear();
        HeadlessFileUi().saveImageAnswer.reset();
        HeadlessFileUi().saveRenderAnswer.reset();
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
        const char* text;
    };
    const TInput inputs[] = {
        {"the model file", "scene.cmz", "the model"},
        {"the model settings file", "scene.cfg", "the settings"},
        {"the texture", "wood.png", "the texture"},
    };
    int refused = 0;
    for (const TSave& save : saves)
        for (const TInput& input : inputs) {
            // the settings save writes the settings file it read: its own
            if (std::string(save.what) == "save model settings" && std::string(input.name) == "scene.cfg")
                continue;
            for (const bool hard : {false, true}) {
                SCOPED_TRACE(std::string(save.what) + " over " + input.what +
                             (hard ? " by a hard link" : " by a symbolic link"));
                const std::string out =
                    Path(std::string("out") + (hard ? "-hard" : "-link") + save.extension);
                fs::remove(out);
                if (hard)
                    fs::create_hard_link(Path(input.name), out);
                else
                    fs::create_symlink(input.name, out);
                const std::string message = save.run(out);
                EXPECT_NE(message.find("Cannot save \"" + out + "\": it is " + input.what + " \"" +
                                       Path(input.name) + "\" itself."),
                          std::string::npos)
                    << message;
                EXPECT_EQ(test_support::ReadAll(Path(input.name)), input.text);
                EXPECT_EQ(fs::is_symlink(out), !hard);
                fs::remove(out);
                ++refused;
            }
        }
    EXPECT_EQ(refused, 22);

    // another spelling of the texture's very name
    fs::create_directories(Path("sub"));
    EXPECT_NE(saves[0].run(Path("sub/../wood.png")).find("it is the texture"), std::string::npos);
    EXPECT_EQ(test_support::ReadAll(Path("wood.png")), "the texture");
    // and a file of the run's own kind is replaced as ever
    EXPECT_EQ(saves[1].run(Path("scene.cdz")), "");
    EXPECT_EQ(saves[2].run(Path("scene.cfg")), "");
    EXPECT_NE(test_support::ReadAll(Path("scene.cfg")), "the settings");
}

} // namespace
} // namespace cx

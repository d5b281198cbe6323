/*
 * Tests the material editor window and the frames, dialogs and services around it, using the
 * fixture's document. The editor lists the scene's materials by kind in three combo boxes.
 * Choosing one builds a standard, emitter or grass frame whose sliders read and write the
 * material: at once under Live Update, on Apply otherwise. The fixture points the library folders
 * into a temporary config folder and empties or injects the file choosers, dialog runners and
 * online services. It also scripts the grass generator so a test can delay, hold or fail it on the
 * worker thread. Grass Apply hands regrowth to that worker under a render pause, and
 * WaitForGrassUpdates drives the loops until it ends.
 */
#include "editors/widgets/ImageView.h"
#include "editors/widgets/MaterialEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "EditorsTest.h"
#include "codecs/VecImage.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/Worker.h"
#include "editors/core/ColorLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/EmitterMaterial.h"
#include "editors/widgets/EnvMapBgnd.h"
#include "editors/widgets/GrassMaterial.h"
#include "editors/widgets/GrassUpdate.h"
#include "editors/widgets/MatSampler.h"
#include "editors/widgets/MaterialServices.h"
#include "editors/widgets/PictureBox.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/StandardMaterial.h"
#include "editors/widgets/SunSky.h"
#include "editors/widgets/dlgSaveMaterial.h"
#include "formats/MaterialWriter.h"
#include "online/ui/CloudMat.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/SettingsTable.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/ScriptedWorkerSteps.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::EditorsTest;

class MaterialEditorTest : public EditorsTest
{
  protected:
    // Every injected hook is reset first, so a callback left by an earlier test, which may capture
    // that test's locals, cannot run here. Only OpenFolder gets a hook, and it records into
    // opened.
    void SetUp() override
    {
        EditorsTest::SetUp();
        // The two default materials head the materials list, so the names added by a test are
        // listed after them.
        CreateDefaultMaterials(doc.Scene);
        const fs::path lib = fs::path(configDir.Path()) / "Favorite Materials";
        doc.Settings.FavoriteMaterialsFolder = lib.string() + "/";
        doc.Settings.GlobalMaterialsFolder = (lib / "Global").string() + "/";
        doc.Settings.MaterialTexturesFolder = (lib / "Textures").string() + "/";
        doc.Settings.MaterialNormalMapsFolder = (lib / "Normal Maps").string() + "/";
        // Creating the global folder also creates the favourites folder above it. The textures and
        // normal-map folders are not created.
        fs::create_directories(doc.Settings.GlobalMaterialsFolder);
        TfrmSaveMaterial::SetRunner(nullptr);
        TfrmStandardMaterial::SetFileChooser(nullptr);
        MaterialServices().ShowCloudMaterials = nullptr;
        MaterialServices().UploadMaterial = nullptr;
        MaterialServices().OpenFolder = [this](const std::string& f) { opened.push_back(f); };
        generatorCalls = 0;
        // The scripted generator runs on the worker thread. It counts the call, sleeps
        // generatorMilliseconds, spins while generatorHeld is set, marks generatorEnded, and
        // throws when generatorThrows is set. This lets a test read the window's state while the
        // worker is still busy or failing.
        test_support::ScriptWorkerSteps().runGrassGenerator = [this](bool) {
            ++generatorCalls;
            // a worker that takes its time: the window must not wait for it
            std::this_thread::sleep_for(std::chrono::milliseconds(generatorMilliseconds));
            // held until the test lets it go (at most a minute)
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (generatorHeld.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            generatorEnded = true;
            if (generatorThrows) throw std::runtime_error("no memory for the blades");
            return false;
        };
        HeadlessMainLoop().Adopt();
    }
    void TearDown() override
    {
        // The generator is released before waiting. Otherwise a test that left it held would keep
        // TearDown waiting up to the generator's one-minute limit.
        generatorHeld = false;
        WaitForGrassUpdates();
        test_support::ResetWorkerSteps();
        TfrmSaveMaterial::SetRunner(nullptr);
        TfrmStandardMaterial::SetFileChooser(nullptr);
        // MaterialServices() returns one shared object, so it is replaced with a fresh
        // TMaterialServices and no callback outlives the test.
        MaterialServices() = TMaterialServices();
        doc.Settings.FavoriteMaterialsFolder.clear();
        doc.Settings.GlobalMaterialsFolder.clear();
        doc.Settings.MaterialTexturesFolder.clear();
        doc.Settings.MaterialNormalMapsFolder.clear();
        EditorsTest::TearDown();
    }

    TMaterial* Add(const std::string& name)
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        // Materials.Add returns the material's list index, which is kept in ListIndex; the alias
        // test below refers to it.
        p->ListIndex = doc.Scene.Materials.Add(std::move(m));
        return p;
    }
    // Runs the window's events and the worker's hand-offs until the grass
    // updates ended; false on a time-out.
    static bool WaitForGrassUpdates(int milliseconds = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Ends only when no grass update is counted and no worker thread is set. Each pass gives
        // Qt events at most 5 ms and then runs the headless loop's pending hand-offs. The deadline
        // is checked only after a pass, so a pass always runs while work remains.
        while (GrassUpdatesRunning() > 0 || WorkThread.load() != nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            HeadlessMainLoop().RunPending();
            if (std::chrono::steady_clock::now() > end) return false;
        }
        return true;
    }
    static void Events()
    {
        // Three passes let events posted while earlier ones were handled also run, such as a frame
        // rebuilt after a conversion or a list choice.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    static QStringList Items(QComboBox* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->itemText(i);
        return out;
    }
    // Chooses a list item as the user does.
    static void Choose(TfrmMaterialEditor& editor, QComboBox* list, const QString& text)
    {
        const int i = list->findText(text);
        // A failed assertion here returns from Choose only, so callers assert on CurrentFrame
        // afterwards.
        ASSERT_GE(i, 0) << text.toStdString();
        list->setCurrentIndex(i);
        // The index change is followed by a direct call to the editor's selection handler with the
        // list that changed.
        editor.cbMaterialsSelect(list);
    }
    static void Type(TSettingsFrame& frame, TXKTPanel* slider, const char* text)
    {
        // Fills the slider's number edit and hands it straight to the frame's EditCtrlCallback,
        // then deletes the edit at once, so no key events or deferred deletions are needed.
        TNumberEdit* edit = frame.OpenNumberEdit(slider);
        edit->setText(text);
        frame.EditCtrlCallback(edit);
        delete edit;
    }
    void WriteLibrary(const std::string& folder, const std::string& name, const std::string& text)
    {
        fs::create_directories(folder);
        // Binary mode keeps the "\r\n" line ends the library texts are written with.
        std::ofstream(fs::path(folder) / (name + ".txt"), std::ios::binary) << text;
    }

    std::vector<std::string> opened;
    int generatorCalls = 0;
    int generatorMilliseconds = 0;
    // These two are atomics because the worker thread reads or sets them while the test thread
    // does too.
    std::atomic<bool> generatorHeld{false};
    std::atomic<bool> generatorEnded{false};
    bool generatorThrows = false;
};

TEST_F(MaterialEditorTest, ListsByKindAndName)
{
    Add("wood");
    Add("Brick");
    TMaterial* later = Add("Wood"); // the same name: the later one is listed
    Add("Lamp")->Emitting = true;
    TMaterial* hairyLamp = Add("Glow Fur");
    hairyLamp->Emitting = true;
    CreateGrassSettings(*hairyLamp, doc.ModelUnit.load());
    CreateGrassSettings(*Add("Lawn"), doc.ModelUnit.load());
    // A material with AliasOf set appears in no list.
    Add("Alias")->AliasOf = 0;

    TfrmMaterialEditor editor(doc);
    // The materials list holds the title, the two defaults, then the names in order without regard
    // to case. "wood" and "Wood" collapse to the later "Wood", at index 4.
    EXPECT_EQ(Items(editor.cbMaterials), QStringList({"List of Materials", "*Default Back Material*",
                                                      "*Default Front Material*", "Brick", "Wood"}));
    EXPECT_EQ(editor.ItemMaterial(editor.cbMaterials, 4), later);
    // an emitter that is grass as well is a light
    EXPECT_EQ(Items(editor.cbLights), QStringList({"List of Emitters/Lights", "Glow Fur", "Lamp"}));
    EXPECT_EQ(Items(editor.cbGrass), QStringList({"List of Grass/Fur", "Lawn"}));
    for (QComboBox* b : {editor.cbMaterials, editor.cbLights, editor.cbGrass})
        EXPECT_EQ(b->currentIndex(), 0);

    // choosing in one list sets the others back to their titles
    Choose(editor, editor.cbMaterials, "Brick");
    ASSERT_TRUE(editor.CurrentFrame());
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkStandard);
    Choose(editor, editor.cbLights, "Lamp");
    EXPECT_EQ(editor.cbMaterials->currentIndex(), 0);
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkEmitter);
    // the emitter that is grass is edited as an emitter
    Choose(editor, editor.cbLights, "Glow Fur");
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkEmitter);
    Choose(editor, editor.cbGrass, "Lawn");
    // The grass frame appears only after the posted events run.
    Events();
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkGrass);
    EXPECT_EQ(editor.cbLights->currentIndex(), 0);
    // a title clears the selection
    editor.cbGrass->setCurrentIndex(0);
    // Index 0 passed through the handler clears both the frame and the material.
    editor.cbMaterialsSelect(editor.cbGrass);
    Events();
    EXPECT_FALSE(editor.CurrentFrame());
    EXPECT_FALSE(editor.CurrentMaterial());

    // a model without grass shows only the title
    doc.Scene.ClearMaterials();
    CreateDefaultMaterials(doc.Scene);
    editor.FillMaterialLists();
    EXPECT_EQ(Items(editor.cbGrass), QStringList({"List of Grass/Fur"}));
}

// The same emitting grass material opens as an emitter in the editor but as grass when read from
// the library, so the two lookups give different kinds.
TEST_F(MaterialEditorTest, KindOrderOfTheEditorAndOfALibraryMaterial)
{
    TMaterial both("both");
    both.Emitting = true;
    CreateGrassSettings(both, doc.ModelUnit.load());
    EXPECT_EQ(MaterialFrameKind(both), mkEmitter);
    EXPECT_EQ(LibraryMaterialFrameKind(both), mkGrass);
}

TEST_F(MaterialEditorTest, ConvertListFromTheLibraryFolders)
{
    TMaterial* m = Add("Floor");
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Floor");
    TMaterialFrame* frame = editor.CurrentFrame();
    ASSERT_TRUE(frame);
    // A standard material's convert list offers the other two kinds after its title.
    EXPECT_EQ(Items(frame->ConvertCombo),
              QStringList({"Convert this material", "Emitter / Light", "Grass / Fur"}));
    // the built-in kinds carry their icons for the preview
    ASSERT_TRUE(frame->EntryMaterial(1));
    EXPECT_TRUE(frame->EntryMaterial(1)->IconImage);

    // One file in favourites, "Twice" in both folders, "broken" with a line that cannot be parsed,
    // and "Ash" in global. RefillLibraryList rereads both folders.
    WriteLibrary(doc.Settings.FavoriteMaterialsFolder, "oak", "# Standard material\r\nDiffuse = 0.5\r\n");
    WriteLibrary(doc.Settings.FavoriteMaterialsFolder, "Twice", "Diffuse = 0.1\r\n");
    WriteLibrary(doc.Settings.GlobalMaterialsFolder, "Twice", "Diffuse = 0.2\r\n");
    WriteLibrary(doc.Settings.GlobalMaterialsFolder, "broken", "isPortal = maybe\r\n");
    WriteLibrary(doc.Settings.GlobalMaterialsFolder, "Ash", "Diffuse = 0.3\r\n");
    frame->RefillLibraryList();
    // separators have no text; the same name in both folders is listed once, in the global group; a
    // file with a line that cannot be read is a material all the same (the line costs only its key)
    EXPECT_EQ(Items(frame->ConvertCombo),
              QStringList({"Convert this material", "Emitter / Light", "Grass / Fur", "", "oak", "", "Ash",
                           "broken", "Twice"}));
    // A separator has no material behind it.
    EXPECT_FALSE(frame->EntryMaterial(3));
    EXPECT_EQ(fs::path(frame->EntryMaterial(8)->DefinitionFileName),
              fs::path(doc.Settings.GlobalMaterialsFolder) / "Twice.txt");

    // a library entry converts the material at once; the pause is balanced
    frame->cbMaterials1Change(4);
    EXPECT_FLOAT_EQ(m->Glossiness, 0.5f);
    EXPECT_EQ(frame->ConvertCombo->currentIndex(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // Opens the favourites folder through the OpenFolder hook, which records the path.
    frame->SpeedButton2Click();
    EXPECT_EQ(opened, std::vector<std::string>({doc.Settings.FavoriteMaterialsFolder}));
}

TEST_F(MaterialEditorTest, StandardFrameShowsAndWritesEachScale)
{
    TMaterial* m = Add("Paint");
    m->Glossiness = 0.125f;
    m->Shininess = 1.2f;
    m->Reflection = 0.3f;
    m->Transparency = 0.25f;
    m->Refraction = 1.33335f;
    m->BumpLevel = -2.5f;
    m->Color = Vec3(1.2f, 0.6f, 0.3f);
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Paint");
    auto* frame = qobject_cast<TfrmStandardMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    // Each caption shows the stored value on its own scale. Glossiness 0.125 × 100 is 12.500,
    // Shininess 1.2 × 10 is 12.00, Reflection and Transparency are × 100, Refraction is unscaled
    // with four decimals, and BumpLevel -2.5 × 10 is -25.00.
    EXPECT_EQ(frame->DiffuseSlider->Caption(), "Diffuse = 12.500");
    EXPECT_EQ(frame->ShininessSlider->Caption(), "Shininess = 12.00");
    EXPECT_EQ(frame->ReflectionSlider->Caption(), "Reflection = 30.00");
    EXPECT_EQ(frame->TransparencySlider->Caption(), "Transparency = 25.00");
    EXPECT_EQ(frame->RefractionSlider->Caption(), "Refraction IOR = 1.3333");
    EXPECT_EQ(frame->BumpDepthSlider->Caption(), "Bump Depth = -25.00");
    // an over-bright colour shows brought to 1 and is no difference
    EXPECT_EQ(frame->shColor->Color(), RGBToColor(255, 128, 64));
    EXPECT_FALSE(frame->ApplyButton->isEnabled());

    // a change under "Live Update": applied at once, the other values unchanged
    RunState.RenderActive = true;
    // Typing 10 in the bump slider stores 10 / 10 = 1. The exact checks below show the other
    // fields are not rewritten from their rounded sliders: Refraction keeps 1.33335 although it
    // shows 1.3333.
    Type(*frame, frame->BumpDepthSlider, "10");
    EXPECT_FLOAT_EQ(m->BumpLevel, 1);
    EXPECT_EQ(m->Shininess, 1.2f);
    EXPECT_EQ(m->Refraction, 1.33335f);
    EXPECT_EQ(m->Color, Vec3(1.2f, 0.6f, 0.3f)); // the swatch did not change: the colour stays
    EXPECT_TRUE(m->Changed);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_GT(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // without it: Apply enabled while the controls differ, disabled when moved back
    frame->LiveUpdateCheck->setChecked(false);
    Type(*frame, frame->DiffuseSlider, "50");
    EXPECT_TRUE(frame->ApplyButton->isEnabled());
    EXPECT_FLOAT_EQ(m->Glossiness, 0.125f);
    // Typing back the loaded 12.5 makes the controls equal to the material again, so Apply greys
    // out.
    Type(*frame, frame->DiffuseSlider, "12.5");
    EXPECT_FALSE(frame->ApplyButton->isEnabled());
    Type(*frame, frame->DiffuseSlider, "50");
    // Button1Click is Apply: it writes 50 / 100 = 0.5 and disables itself.
    frame->Button1Click();
    EXPECT_FLOAT_EQ(m->Glossiness, 0.5f);
    EXPECT_FALSE(frame->ApplyButton->isEnabled());

    // a swatch change writes the colour
    frame->LiveUpdateCheck->setChecked(true);
    // The swatch is set and a live slider change follows; afterwards the stored colour reads back
    // as the new swatch colour.
    frame->shColor->SetColor(RGBToColor(0, 0, 255));
    Type(*frame, frame->DiffuseSlider, "50.5");
    EXPECT_EQ(SwatchOfColor(m->Color), RGBToColor(0, 0, 255));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// Every slider of the three material frames shows a field of its row
// (scene/SettingsTable.h) and takes its range and double-click value from
// the row, lengths in the model unit: a row changed later moves its slider
// without a test of its own. A value typed beyond the range is held to it,
// and what the frame writes is a value the row takes.
TEST_F(MaterialEditorTest, EveryMaterialSliderTakesItsRangeAndDefaultFromItsRow)
{
    TMaterial* paint = Add("Paint");
    TMaterial* bulb = Add("Bulb");
    bulb->Emitting = true;
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->Regenerate = false;
    // Both units run, because Length rows must scale to millimetres while the other rows stay the
    // same.
    for (const TModelUnit unit : {muInch, muMillimeter}) {
        SCOPED_TRACE(int(unit));
        doc.ModelUnit = unit;
        TfrmMaterialEditor editor(doc);
        const struct
        {
            QComboBox* list;
            const char* name;
            TMaterial* material;
            // The number of sliders each frame must expose: 11 standard, 3 emitter, 15 grass.
            size_t sliders;
        } kinds[] = {{editor.cbMaterials, "Paint", paint, 11},
                     {editor.cbLights, "Bulb", bulb, 3},
                     {editor.cbGrass, "Lawn", lawn, 15}};
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            Choose(editor, kind.list, kind.name);
            TMaterialFrame* frame = editor.CurrentFrame();
            ASSERT_TRUE(frame);
            const std::vector<TXKTPanel*> sliders = frame->Sliders();
            EXPECT_EQ(sliders.size(), kind.sliders);
            for (TXKTPanel* s : sliders) {
                const std::string key = frame->SliderKey(s);
                SCOPED_TRACE(key);
                const TMaterialRow* row = FindMaterialRow(key);
                ASSERT_TRUE(row) << s->objectName().toStdString();
                const bool length = row->scale == TMaterialScale::Length;
                // Converts only Length rows from inches to the test's unit; other scales pass
                // through unchanged.
                const auto inUnit = [&](double inches) {
                    return length ? ConvertLength(float(inches), muInch, unit) : float(inches);
                };
                // the smallest length stays as given: a blade of 0.01 of any unit
                EXPECT_FLOAT_EQ(s->MinUserValue, float(MaterialSliderMin(*row)));
                EXPECT_FLOAT_EQ(s->MaxUserValue, inUnit(MaterialSliderMax(*row)));
                EXPECT_FLOAT_EQ(s->UserDefaultValue, inUnit(MaterialSliderDefault(*row)));
                EXPECT_STRNE(row->caption, "");
                // within what the row takes, however the slider shows it
                EXPECT_GE(double(s->MinUserValue) / row->sliderScale, row->min);
                EXPECT_LE(double(s->MaxUserValue) / row->sliderScale, row->max);

                // typed beyond either end, or no number: refused and told,
                // the slider as it was (once held to its end unsaid)
                const float before = s->UserValue;
                // "abc" is no number, and "1e30" and "-1e30" lie beyond any range. Each must leave
                // UserValue exactly as it was and set a hint that starts with the quoted text
                // followed by " is ".
                for (const char* refused : {"abc", "1e30", "-1e30"}) {
                    // Cleared so that the check below sees only this entry's message.
                    HeadlessMainForm().hintText.clear();
                    Type(*frame, s, refused);
                    EXPECT_EQ(s->UserValue, before) << refused;
                    EXPECT_EQ(HeadlessMainForm().hintText.rfind("\"" + std::string(refused) + "\" is ", 0),
                              0u)
                        << HeadlessMainForm().hintText;
                }
                // its end typed: taken (a min of a pair no further than
                // its max)
                if (kind.material != lawn) {
                    // The text of MaxUserValue must come back as exactly the maximum.
                    Type(*frame, s, FloatToText(s->MaxUserValue).c_str());
                    EXPECT_EQ(s->UserValue, s->MaxUserValue);
                }
            }
            // what the frame wrote (at once, with "Live Update"; the grass
            // frame on Apply) is a value each row takes
            if (frame->ApplyButton->isEnabled()) frame->Button1Click();
            // A grass Apply may start a regrowth, which must end before the stored values are
            // read.
            WaitForGrassUpdates();
            for (TXKTPanel* s : sliders) {
                const TMaterialRow& row = *FindMaterialRow(frame->SliderKey(s));
                // SettingNumber reads the row's field from the material in stored units, which is
                // what the row's range is stated in.
                const double held = SettingNumber(row.get(*kind.material));
                EXPECT_GE(held, row.min) << row.key;
                EXPECT_LE(held, row.max) << row.key;
            }
        }
    }
}

TEST_F(MaterialEditorTest, IorPresetsAndTheSizeLock)
{
    Add("Glass");
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Glass");
    auto* frame = qobject_cast<TfrmStandardMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    frame->MenuItem2Click(6); // "Glass"
    // The preset writes both the IOR and full transparency, 100.
    EXPECT_FLOAT_EQ(frame->RefractionSlider->UserValue, 1.51714f);
    EXPECT_FLOAT_EQ(frame->TransparencySlider->UserValue, 100);
    frame->MenuItem2Click(0); // "None"
    EXPECT_FLOAT_EQ(frame->RefractionSlider->UserValue, 0);
    EXPECT_FLOAT_EQ(frame->TransparencySlider->UserValue, 0);

    // A new frame starts with the size lock on, so a width of 2.5 is copied into the height.
    EXPECT_TRUE(frame->SizeLocked());
    Type(*frame, frame->TextureWidthSlider, "2.5");
    EXPECT_FLOAT_EQ(frame->TextureHeightSlider->UserValue, 2.5f);
    // Panel2Click turns the lock off, so a width of 3 leaves the height at 2.5.
    frame->Panel2Click();
    Type(*frame, frame->TextureWidthSlider, "3");
    EXPECT_FLOAT_EQ(frame->TextureHeightSlider->UserValue, 2.5f);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(MaterialEditorTest, TextureThatFailsToLoadKeepsTheOldOne)
{
    TMaterial* m = Add("Tiles");
    const std::string good = configDir / "tiles.png";
    // A small one-colour 8 by 8 PNG is a picture the loader accepts.
    TXKTSingleImage picture(8, 8);
    picture.Fill(TColorFPRec{0.2f, 0.4f, 0.6f, 1});
    picture.SaveToFile(good);
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Tiles");
    auto* frame = qobject_cast<TfrmStandardMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    // The injected chooser returns the file instead of opening a dialog.
    TfrmStandardMaterial::SetFileChooser([&](const std::string&, bool) { return good; });
    frame->Image1Click();
    ASSERT_TRUE(m->TextureImage);
    EXPECT_TRUE(frame->TextureImage->HasPicture());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    const std::string bad = configDir / "bad.png";
    std::ofstream(bad, std::ios::binary) << "not a picture";
    TfrmStandardMaterial::SetFileChooser([&](const std::string&, bool) { return bad; });
    // The bad file must not replace the texture: the pointer and the file name stay the good ones,
    // and one error dialog is recorded.
    const TXKTSingleImage* before = m->TextureImage;
    frame->Image1Click();
    EXPECT_EQ(m->TextureImage, before);
    EXPECT_EQ(m->TextureFileName, good);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // a normal map on a material without bump sets the bump
    TfrmStandardMaterial::SetFileChooser([&](const std::string&, bool) { return good; });
    // Image2Click loads a normal map. With BumpLevel at 0 it sets 1, which shows as 10 on the
    // slider.
    frame->Image2Click();
    EXPECT_FLOAT_EQ(m->BumpLevel, 1);
    EXPECT_FLOAT_EQ(frame->BumpDepthSlider->UserValue, 10);
    // Clears both the texture and the normal map, from the material and from the preview.
    frame->RemoveTexture();
    EXPECT_FALSE(m->TextureImage);
    EXPECT_FALSE(m->NormalMapImage);
    EXPECT_FALSE(frame->TextureImage->HasPicture());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(MaterialEditorTest, ConversionsShowTheNewKind)
{
    TMaterial* m = Add("Panel");
    // a material of the model that stands for "Panel" follows every conversion
    m->IsAliasTarget = true;
    // This alias must receive every conversion applied to the material it refers to.
    TMaterial* alias = Add("Panel copy");
    alias->AliasOf = m->ListIndex - 2;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Panel");
    ASSERT_EQ(editor.CurrentFrame()->Kind(), mkStandard);
    // In a standard frame, entry 1 converts to an emitter with power 35. The frame rebuild is
    // posted and runs in Events.
    editor.CurrentFrame()->cbMaterials1Change(1); // "Emitter / Light"
    Events();
    EXPECT_TRUE(m->Emitting);
    EXPECT_TRUE(alias->Emitting);
    EXPECT_EQ(m->EmitterPower, 35);
    ASSERT_TRUE(editor.CurrentFrame());
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkEmitter);
    // The converted material moves to the lights list and is selected there.
    EXPECT_EQ(editor.cbLights->currentText(), "Panel");
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // an emitter whose texture was tinted becomes standard with its own colour again
    m->Color = Vec3(1, 0, 0);
    m->TrueColor = Vec3(0.5f, 0.5f, 0.5f);
    // In an emitter frame, entry 1 is the standard kind. Converting copies TrueColor back over the
    // tinted Color.
    editor.CurrentFrame()->cbMaterials1Change(1); // "Standard Material"
    Events();
    EXPECT_FALSE(m->Emitting);
    EXPECT_EQ(m->Color, Vec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkStandard);

    // grass made in the standard frame waits for the grass frame's Apply
    editor.CurrentFrame()->cbMaterials1Change(2); // "Grass / Fur"
    Events();
    EXPECT_TRUE(m->IsGrass);
    EXPECT_TRUE(alias->IsGrass);
    ASSERT_TRUE(m->GrassSettings);
    EXPECT_TRUE(m->GrassSettings->Regenerate);
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkGrass);
    // The conversion only marks Regenerate; generatorCalls stays 0 until the grass frame's Apply.
    EXPECT_EQ(generatorCalls, 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(MaterialEditorTest, EmitterFrameButtonsAndPortal)
{
    TMaterial* m = Add("Bulb");
    m->Emitting = true;
    // 7 and 9 match no radio, so the frame loads with the none and front radios checked. The check
    // after it shows that loading writes nothing back.
    m->EmitterBeamKind = 7;
    m->EmittingFace = 9;
    m->Transparency = 0.5f;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbLights, "Bulb");
    auto* frame = qobject_cast<TfrmEmitterMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->rbNone->isChecked());
    EXPECT_TRUE(frame->rbFront->isChecked());
    EXPECT_FALSE(frame->ApplyButton->isEnabled());
    EXPECT_EQ(m->EmitterBeamKind, 7); // showing changes nothing

    DoubleClick(frame->PowerSlider);
    EXPECT_EQ(m->EmitterPower, 35);
    // Checking spot writes beam kind 1 and brightness 1 at once.
    frame->rbSpot->setChecked(true);
    EXPECT_EQ(m->EmitterBeamKind, 1);
    EXPECT_EQ(m->EmitterBrightness, 1);
    // A coverage of 60 stores ProjAngle 60 and the half angle over 90, which is 30 / 90.
    Type(*frame, frame->CoverageAngleSlider, "60");
    EXPECT_EQ(m->ProjAngle, 60);
    EXPECT_FLOAT_EQ(m->ProjHalfAngleRatio, 30.0f / 90); // every value derived from the angle

    // Portal disables the state, face and low-intensity controls. Reloading the material enables
    // the face and low-intensity controls again and disables power.
    frame->PortalCheck->setChecked(true);
    EXPECT_TRUE(m->IsPortal);
    EXPECT_FALSE(frame->EmitterStateGroup->isEnabled());
    EXPECT_FALSE(frame->EmittingFaceGroup->isEnabled());
    EXPECT_FALSE(frame->chkLowInt->isEnabled());
    frame->LoadMaterial(false);
    EXPECT_TRUE(frame->EmittingFaceGroup->isEnabled());
    EXPECT_TRUE(frame->chkLowInt->isEnabled());
    EXPECT_FALSE(frame->PowerSlider->isEnabled());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(MaterialEditorTest, GrassFrameCountsUnitsAndPairs)
{
    doc.ModelUnit = muMillimeter;
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->Regenerate = false;
    lawn->FaceArea = 12; // square inches
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbGrass, "Lawn");
    auto* frame = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    // In millimetres, the length slider's max and defaults are inches × 25.4: 100 in is 2540, 3 in
    // is 76.2 and 4 in is 101.6.
    EXPECT_FLOAT_EQ(frame->LengthMinSlider->MaxUserValue, 2540);
    EXPECT_FLOAT_EQ(frame->LengthMinSlider->UserDefaultValue, 76.2f);
    EXPECT_FLOAT_EQ(frame->LengthMaxSlider->UserDefaultValue, 101.6f);
    EXPECT_EQ(frame->DensitySlider->UserTextFormat.rfind("Blades per sq/mm = ", 0), 0u);
    // a typed length in another unit; a typed unit on an angle is not a length
    Type(*frame, frame->LengthMinSlider, "2 in");
    // 2 in × 25.4 = 50.8 mm.
    EXPECT_FLOAT_EQ(frame->LengthMinSlider->UserValue, 50.8f);
    Type(*frame, frame->TiltMinSlider, "5in");
    // "5in" typed on the tilt slider is not taken as 5, so the value stays 0.
    EXPECT_FLOAT_EQ(frame->TiltMinSlider->UserValue, 0);
    // a min cannot pass its max
    Type(*frame, frame->LengthMinSlider, "2000");
    // 2000 mm is within the 2540 slider maximum but is held to the current value of
    // LengthMaxSlider.
    EXPECT_FLOAT_EQ(frame->LengthMinSlider->UserValue, frame->LengthMaxSlider->UserValue);
    // gravity leaves the Z rotation alone
    frame->GravityBox->setChecked(true);
    EXPECT_FALSE(frame->RotationZPanel->isEnabled());
    EXPECT_TRUE(frame->ApplyButton->isEnabled());
    EXPECT_FALSE(lawn->GrassSettings->GravityPull); // nothing until Apply

    // the count: sections 3 and density 10 on 12 square inches, two faces
    // of 6 that grow 60 blades each, as the generator grows them
    doc.ModelUnit = muInch;
    TScene& scene = doc.Scene;
    const int32_t v = int32_t(scene.Vertices.size());
    // A 4 by 3 rectangle split into two triangles of area 6 each.
    for (const TVec3& p : {Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 0, 3), Vec3(4, 0, 3)})
        scene.Vertices.push_back(p);
    scene.Triangles.Add(TTriangle(scene, v, v + 1, v + 2, lawn));
    scene.Triangles.Add(TTriangle(scene, v + 1, v + 3, v + 2, lawn));
    // ModelTriangleCount is updated to include the two new triangles.
    scene.ModelTriangleCount = scene.Triangles.Count();
    const TBladeCount n = GrassBladeCount(doc, *lawn, 10, 3);
    EXPECT_EQ(n.blades, 120);
    // 600 polygons for 120 blades is 5 per blade.
    EXPECT_EQ(n.polygons, 600);
    EXPECT_EQ(BladeCountCaption(n), "Blades/Poly = 120/600");
    // No question for 333,333 blades and 999,999 polygons. For 333,334 and 1,000,002 one is asked,
    // with the numbers written with thousands separators.
    EXPECT_TRUE(GrassPolygonQuestion({333333, 999999}).empty());
    EXPECT_EQ(GrassPolygonQuestion({333334, 1000002})
                  .rfind("333,334 blades (1,000,002 poly) will be generated.", 0),
              0u);
}

TEST_F(MaterialEditorTest, AModelUnitChangeRebuildsTheSubFrameAndKeepsTheMaterial)
{
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbGrass, "Lawn");
    // A QPointer becomes null when its frame is deleted, which is how the rebuild is detected.
    QPointer<TMaterialFrame> before = editor.CurrentFrame();
    ASSERT_TRUE(before);
    doc.ModelUnit = muCentimeter;
    // After the unit change, LoadFrameSettings replaces the sub-frame; Events runs the posted
    // deletion and rebuild.
    editor.LoadFrameSettings();
    Events();
    EXPECT_TRUE(before.isNull());
    auto* frame = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    EXPECT_EQ(editor.CurrentMaterial(), lawn);
    EXPECT_TRUE(frame->LengthMinSlider->Caption().endsWith(" cm"));
    EXPECT_EQ(editor.cbGrass->currentText(), "Lawn");
}

TEST_F(MaterialEditorTest, GrassApplyRegrowsWithoutWaitingAndAlwaysResumes)
{
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->FaceArea = 100;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbGrass, "Lawn");
    auto* frame = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->ApplyButton->isEnabled()); // not generated yet

    // Runs once with a worker that succeeds and once with one that throws. Both must end the same
    // way: pause lifted, geometry and textures flagged, status "Ready".
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the worker fails" : "the worker succeeds");
        generatorThrows = fails;
        // The generator is held so that the state right after Apply can be read while the worker
        // is still running.
        generatorHeld = true;
        generatorEnded = false;
        HeadlessMainForm().statusLabels.clear();
        // Sections of 2 and then 3, so each Apply has a change to make and its write can be
        // checked.
        Type(*frame, frame->SectionsSlider, fails ? "3" : "2");
        frame->Button1Click();
        // back while the worker still grows the grass: the render stays paused
        EXPECT_FALSE(generatorEnded.load());
        // Apply returns with one pause still held for the running update, and the settings already
        // written.
        EXPECT_EQ(RunState.PauseDepth.load(), 1);
        EXPECT_EQ(GrassUpdatesRunning(), 1);
        EXPECT_TRUE(doc.State.GrassRegenerated.load());
        EXPECT_EQ(lawn->GrassSettings->Sections, fails ? 3 : 2);
        generatorHeld = false;
        // Releasing the generator lets the worker end; WaitForGrassUpdates drives the hand-offs
        // that lift the pause.
        ASSERT_TRUE(WaitForGrassUpdates());
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
        EXPECT_EQ(doc.State.GLUpdateMask.load() & (glTextures | glGeometry), glTextures | glGeometry);
        EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
    }
    // Two Applies, two generator runs.
    EXPECT_EQ(generatorCalls, 2);
}

TEST_F(MaterialEditorTest, ClosingTheEditorDuringARegrowthLosesNothing)
{
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->FaceArea = 100;
    // A 300 ms worker, so the editor is destroyed before the regrowth can end.
    generatorMilliseconds = 300;
    {
        TfrmMaterialEditor editor(doc);
        Choose(editor, editor.cbGrass, "Lawn");
        auto* frame = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
        ASSERT_TRUE(frame);
        Type(*frame, frame->TipCutOffSlider, "40");
        frame->Button1Click();
        EXPECT_EQ(RunState.PauseDepth.load(), 1);
    }
    // The editor is gone, yet the update still finishes and lifts its pause, and the typed tip
    // cut-off of 40 stays written.
    ASSERT_TRUE(WaitForGrassUpdates());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_EQ(lawn->GrassSettings->TipCutOff, 40);
    EXPECT_EQ(generatorCalls, 1);
}

TEST_F(MaterialEditorTest, StandardApplyOnGrassRemovesTheBlades)
{
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->Regenerate = false;
    // ApplyLibraryMaterial copies from doc.CloudMaterial, here a standard material with Glossiness
    // 0.25.
    doc.CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
    doc.CloudMaterial->Glossiness = 0.25f;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbGrass, "Lawn");
    editor.ApplyLibraryMaterial();
    // a standard library material on grass: the standard frame, live update on
    EXPECT_FALSE(lawn->IsGrass);
    EXPECT_FLOAT_EQ(lawn->Glossiness, 0.25f);
    // Turning grass into a standard material starts one grass update, and the frame switches to
    // standard only after it ends.
    EXPECT_EQ(GrassUpdatesRunning(), 1);
    ASSERT_TRUE(WaitForGrassUpdates());
    Events();
    EXPECT_EQ(editor.CurrentFrame()->Kind(), mkStandard);
    EXPECT_EQ(editor.cbMaterials->currentText(), "Lawn");
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // Reset so the document's cloud material does not carry into the next test.
    doc.CloudMaterial.reset();
}

TEST_F(MaterialEditorTest, LibraryMaterialWithLiveUpdateOffKeepsThePauseBalanced)
{
    TMaterial* m = Add("Wall");
    doc.CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
    doc.CloudMaterial->Reflection = 0.75f;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Wall");
    auto* frame = qobject_cast<TfrmStandardMaterial*>(editor.CurrentFrame());
    ASSERT_TRUE(frame);
    frame->LiveUpdateCheck->setChecked(false);
    // With Live Update off, the library values go into the controls only: Reflection 0.75 shows as
    // 75, Apply is enabled, and the material waits for it.
    editor.ApplyLibraryMaterial();
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_TRUE(frame->ApplyButton->isEnabled());
    EXPECT_FLOAT_EQ(frame->ReflectionSlider->UserValue, 75);
    EXPECT_EQ(m->Reflection, 0); // nothing until Apply
    frame->Button1Click();
    EXPECT_FLOAT_EQ(m->Reflection, 0.75f);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    doc.CloudMaterial.reset();
}

TEST_F(MaterialEditorTest, SaveDialogRules)
{
    // frmSaveMaterial returns the process's one save dialog. A runner replaces its modal run, so
    // Execute never shows a window.
    TfrmSaveMaterial& d = frmSaveMaterial(doc);
    struct Case
    {
        TMaterialKind kind;
        const char* name;
        bool boxes;
        // ok is whether the OK button must be enabled after the runner's edits.
        bool ok;
    } cases[] = {
        {mkStandard, "Oak", true, true}, {mkStandard, "Oak", false, false}, {mkEmitter, "Lamp", false, true},
        {mkGrass, "Lawn", false, true},  {mkStandard, "  ", true, false},   {mkStandard, "..", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.MaterialKind = c.kind;
        TfrmSaveMaterial::SetRunner([&](TfrmSaveMaterial& dialog) {
            dialog.NameEdit->setText(c.name);
            for (QCheckBox* b : dialog.IncludeGroup->findChildren<QCheckBox*>())
                b->setChecked(c.boxes && b == dialog.ColorCheck);
            EXPECT_EQ(dialog.OkButton->isEnabled(), c.ok);
            EXPECT_EQ(dialog.ShininessCheck->isEnabled(), c.kind == mkStandard);
            EXPECT_EQ(dialog.TransparencyCheck->isEnabled(), c.kind != mkGrass);
            EXPECT_TRUE(dialog.RecreateUVCheck->isEnabled());
            return QDialog::Rejected;
        });
        // Execute returns false for a Rejected run.
        EXPECT_FALSE(d.Execute());
    }
    // the online box: no "Save globally", categories and author open
    TfrmSaveMaterial::SetRunner([](TfrmSaveMaterial& dialog) {
        dialog.OnlineCheck->setChecked(true);
        EXPECT_FALSE(dialog.SaveGloballyCheck->isEnabled());
        EXPECT_TRUE(dialog.CategoriesEdit->isEnabled());
        EXPECT_TRUE(dialog.AuthorEdit->isEnabled());
        return QDialog::Rejected;
    });
    d.Execute();
    TfrmSaveMaterial::SetRunner(nullptr);

    // a 256 x 64 picture becomes a stretched 128 x 128 icon
    TXKTSingleImage wide(256, 64);
    // Width and height are scaled separately, so 256 × 64 is stretched to 128 × 128.
    const TXKTSingleImage icon = MaterialIconOf(wide);
    EXPECT_EQ(icon.Width(), 128);
    EXPECT_EQ(icon.Height(), 128);
}

TEST_F(MaterialEditorTest, SavedMaterialAppearsInTheLibraryAndAppliesToAnotherModel)
{
    TMaterial* oak = Add("Oak");
    oak->Glossiness = 0.2f;
    oak->Shininess = 3;
    oak->Color = Vec3(0.6f, 0.4f, 0.2f);
    oak->TrueColor = oak->Color;
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Oak");
    TMaterialFrame* frame = editor.CurrentFrame();
    ASSERT_TRUE(frame);
    TfrmSaveMaterial::SetRunner([](TfrmSaveMaterial& dialog) {
        // the dialog keeps its boxes between uses: set them
        for (QCheckBox* b : dialog.IncludeGroup->findChildren<QCheckBox*>())
            b->setChecked(b != dialog.RecreateUVCheck);
        dialog.SaveGloballyCheck->setChecked(false);
        dialog.NameEdit->setText("My Oak");
        dialog.AuthorEdit->setText("me");
        // BitBtn1Click is the OK button; returning the dialog's result lets Execute see whether it
        // accepted.
        dialog.BitBtn1Click();
        return dialog.result();
    });
    frame->SpeedButton1Click();
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // With saving globally off, the file is the typed name plus ".txt" in the favourites folder.
    ASSERT_TRUE(fs::exists(fs::path(doc.Settings.FavoriteMaterialsFolder) / "My Oak.txt"));
    EXPECT_NE(Items(frame->ConvertCombo).indexOf("My Oak"), -1);

    // saving again under the same name asks; No keeps the dialog open
    HeadlessMainWindow().SetDialogResult(mrNo);
    bool accepted = true;
    TfrmSaveMaterial::SetRunner([&](TfrmSaveMaterial& dialog) {
        dialog.NameEdit->setText("My Oak");
        dialog.BitBtn1Click();
        accepted = dialog.result() == QDialog::Accepted;
        return QDialog::Rejected;
    });
    frame->SpeedButton1Click();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // another model: its material takes the saved one from the list
    doc.Scene.ClearMaterials();
    CreateDefaultMaterials(doc.Scene);
    TMaterial* floor = Add("Floor");
    // FillMaterialLists rebuilds the lists for the new scene before a material is chosen.
    editor.FillMaterialLists();
    Choose(editor, editor.cbMaterials, "Floor");
    frame = editor.CurrentFrame();
    const int entry = Items(frame->ConvertCombo).indexOf("My Oak");
    ASSERT_GT(entry, 0);
    // Applying the entry copies the saved Glossiness, Shininess and Colour.
    frame->cbMaterials1Change(entry);
    EXPECT_FLOAT_EQ(floor->Glossiness, 0.2f);
    EXPECT_FLOAT_EQ(floor->Shininess, 3);
    EXPECT_EQ(floor->Color, Vec3(0.6f, 0.4f, 0.2f));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// The process keeps one save dialog, for the document it was made for: asked
// for another document's, it saves into that document's library, not the
// first one's (once it kept the first document, and a test after the one
// whose document made it saved through a document that was gone).
TEST_F(MaterialEditorTest, TheSaveDialogSavesIntoTheLibraryOfTheDocumentItIsAskedFor)
{
    // the dialog made for another document first
    const fs::path elsewhere = fs::path(configDir.Path()) / "Another Library";
    const std::unique_ptr<TDocument> other = MakeDocument();
    other->Settings.FavoriteMaterialsFolder = elsewhere.string() + "/";
    // Creates the process's one dialog for other, whose library is under elsewhere.
    frmSaveMaterial(*other);

    Add("Oak");
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Oak");
    TMaterialFrame* frame = editor.CurrentFrame();
    ASSERT_TRUE(frame);
    TfrmSaveMaterial::SetRunner([](TfrmSaveMaterial& dialog) {
        dialog.SaveGloballyCheck->setChecked(false);
        dialog.NameEdit->setText("My Oak");
        dialog.BitBtn1Click();
        return dialog.result();
    });
    // Asked through doc's editor, the dialog saves into doc's favourites and never creates
    // elsewhere.
    frame->SpeedButton1Click();
    EXPECT_TRUE(fs::exists(fs::path(doc.Settings.FavoriteMaterialsFolder) / "My Oak.txt"));
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(MaterialEditorTest, UploadSendsTheLinesAndWritesNoFile)
{
    Add("Slate");
    std::vector<std::string> sent;
    std::string title, categories;
    // The upload hook receives the lines instead of a file; the first two are the kind header and
    // the author.
    MaterialServices().UploadMaterial = [&](const std::string&, const std::vector<std::string>& lines,
                                            const std::string& t, const std::string& c) {
        sent = lines;
        title = t;
        categories = c;
        return true;
    };
    TfrmMaterialEditor editor(doc);
    Choose(editor, editor.cbMaterials, "Slate");
    TfrmSaveMaterial::SetRunner([](TfrmSaveMaterial& dialog) {
        dialog.NameEdit->setText("Slate Grey");
        dialog.OnlineCheck->setChecked(true);
        dialog.CategoriesEdit->setText("Stone,Roof");
        dialog.AuthorEdit->setText("someone");
        dialog.BitBtn1Click();
        return dialog.result();
    });
    editor.CurrentFrame()->SpeedButton1Click();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "# Standard material");
    EXPECT_EQ(sent[1], "# Author: someone");
    EXPECT_EQ(title, "Slate Grey");
    EXPECT_EQ(categories, "Stone,Roof");
    // An online save writes no file into favourites.
    EXPECT_FALSE(fs::exists(fs::path(doc.Settings.FavoriteMaterialsFolder) / "Slate Grey.txt"));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(MaterialEditorTest, TheOnlineBrowserHandsItsDownloadToTheOpenEditor)
{
    // Builds frmCloudMat; DestroyOnlineWindows removes it at the end.
    CreateOnlineWindows(nullptr);
    TMaterial* wall = Add("Wall");
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->Regenerate = false;
    const fs::path paint = fs::path(configDir.Path()) / "paint.txt";
    std::ofstream(paint, std::ios::binary)
        << "# Standard material\r\nReflection = 0.6\r\nColor = r:0.2 g:0.3 b:0.4\r\n";
    const fs::path turf = fs::path(configDir.Path()) / "turf.txt";
    std::ofstream(turf, std::ios::binary) << "# Grass/Fur material\r\nIsGrass = -1\r\nSections = 4\r\n";
    auto download = [](const fs::path& file) {
        TMaterialDownload d;
        d.Ok = true;
        d.TextFile = file.string();
        return d;
    };
    {
        TfrmMaterialEditor editor(doc);
        EXPECT_FALSE(HasCloudMaterialTaker()); // no material yet: nothing to apply to
        Choose(editor, editor.cbMaterials, "Wall");
        // Choosing a material registers the editor to take downloads.
        EXPECT_TRUE(HasCloudMaterialTaker());
        EXPECT_EQ(editor.CurrentMaterial(), wall);

        // "Live Update" on: applied at once, the pause lifted; what the
        // download does not set is kept from the edited material
        wall->Transparency = 0.25f;
        frmCloudMat->DownloadEnded(download(paint));
        EXPECT_FLOAT_EQ(wall->Reflection, 0.6f);
        EXPECT_EQ(wall->Color, Vec3(0.2f, 0.3f, 0.4f));
        EXPECT_NEAR(wall->Transparency, 0.25f, 1e-4f);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
        Events();
        // After the posted events run, the materials list still shows Wall.
        EXPECT_EQ(editor.cbMaterials->currentText(), "Wall");

        // grass only offers Apply: nothing is grown by a download
        Choose(editor, editor.cbGrass, "Lawn");
        frmCloudMat->DownloadEnded(download(turf));
        auto* grass = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
        ASSERT_TRUE(grass);
        EXPECT_TRUE(grass->ApplyButton->isEnabled());
        // The downloaded Sections of 4 reaches only the controls; the lawn keeps its own value and
        // no regrowth starts.
        EXPECT_NE(lawn->GrassSettings->Sections, 4);
        EXPECT_FALSE(lawn->GrassSettings->Regenerate);
        EXPECT_EQ(GrassUpdatesRunning(), 0);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);

        // ClearSelection stops the editor from taking downloads.
        editor.ClearSelection();
        EXPECT_FALSE(HasCloudMaterialTaker());
    }
    // the editor closed while the material came: nothing is applied, no pause stays
    EXPECT_FALSE(HasCloudMaterialTaker());
    const float before = wall->Reflection;
    // The file is rewritten, so a download applied here would change Reflection to 0.1.
    std::ofstream(paint, std::ios::binary) << "Reflection = 0.1\r\n";
    frmCloudMat->DownloadEnded(download(paint));
    EXPECT_FLOAT_EQ(wall->Reflection, before);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    DestroyOnlineWindows();
    doc.CloudMaterial.reset();
}

TEST_F(MaterialEditorTest, IconWindowFollowsTheHighlightOfTheConvertList)
{
    TMaterial oak("Oak");
    oak.IconImage = std::make_unique<TXKTSingleImage>(128, 128);
    oak.IconImage->Fill(TColorFPRec{0.6f, 0.4f, 0.2f, 1});
    TMaterial plain("Plain"); // a library material without an icon
    QComboBox list;
    list.addItems({"Convert this material", "Emitter / Light", "-", "Oak", "Plain"});
    TfrmIcon& icon = frmIcon();
    icon.LastIndex = 0;
    // The preview follows the list's highlight and asks the lambda for each entry's material; only
    // index 3 has an icon.
    icon.StartIconPreview(&list, [&](int i) -> const TMaterial* {
        return i == 3 ? &oak : i == 4 ? &plain : nullptr;
    });
    struct Step
    {
        int highlighted;
        bool shown;
    } steps[] = {{3, true}, {3, true}, {2, false}, {3, true}, {4, false}, {1, false}, {-1, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.highlighted);
        emit list.highlighted(s.highlighted);
        EXPECT_EQ(icon.isVisible(), s.shown);
    }
    EXPECT_EQ(icon.Icon().size(), QSize(128, 128));

    // with Shift and Ctrl held as it hides, the icon can be saved, also as PNG hex text
    icon.StopIconPreview();
    const std::string hex = configDir / "icons/oak.txt";
    // The save chooser supplies the path instead of a file dialog; the ".txt" path gets the hex
    // export.
    TfrmIcon::SetSaveChooser([&] { return std::optional<std::string>(hex); });
    HeadlessMainWindow().SetShiftState(3);
    icon.HideIconPreview(doc);
    HeadlessMainWindow().SetShiftState(0);
    TfrmIcon::SetSaveChooser(nullptr);
    std::ifstream in(hex, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("89504E470D0A1A0A", 0), 0u); // the PNG signature
    EXPECT_FALSE(icon.isVisible());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // a save that fails says why, and keeps the earlier file
    ::chmod(hex.c_str(), 0444);
    HeadlessMainWindow().Clear();
    TfrmIcon::SetSaveChooser([&] { return std::optional<std::string>(hex); });
    HeadlessMainWindow().SetShiftState(3);
    icon.HideIconPreview(doc);
    HeadlessMainWindow().SetShiftState(0);
    TfrmIcon::SetSaveChooser(nullptr);
    // The failure is reported in one dialog that gives the read-only reason, and ReadAll shows the
    // earlier hex file unchanged.
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs,
              std::vector<std::string>{"Error saving image to file!\r\n\r\nCannot save \"" + hex +
                                       "\": it is read-only. The earlier file was kept as it was."});
    EXPECT_EQ(test_support::ReadAll(hex), text);
}

// The image dialogs' saves ("Save image as", the sampler's) keep the reason
// of a failure for the message, and a failed save leaves no folder it made.
// Once every failure said only "Error saving image to file!", and the hex
// export made its folders beside the file seam.
TEST_F(MaterialEditorTest, AFailedImageSaveSaysWhy)
{
    TXKTSingleImage picture(2, 2);
    const std::string base = configDir / "saves";
    // blocked is a file, so creating any folder beneath it fails with ENOTDIR.
    test_support::WriteAll(base + "/blocked", "a file where a folder would go");
    struct Case
    {
        // why is the expected message; an empty one means the save succeeds.
        std::string file, why;
    } cases[] = {
        {base + "/blocked/deeper/a.png",
         "Cannot create folder \"" + base + "/blocked/deeper\": " + std::strerror(ENOTDIR)},
        {base + "/blocked/deeper/a.txt",
         "Cannot create folder \"" + base + "/blocked/deeper\": " + std::strerror(ENOTDIR)},
        {base + "/a.xyz", "Unsupported image format: \"" + base + "/a.xyz\""},
        {base + "/new/folder/a.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto before = test_support::FolderSnapshot(base);
        EXPECT_EQ(ExportPicture(picture, c.file), c.why);
        // On any failure the folder tree must match the snapshot taken before, so no folder made
        // for a failed save remains.
        if (!c.why.empty()) {
            EXPECT_EQ(test_support::FolderSnapshot(base), before);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(base + "/new/folder/a.txt"));
    // The general message, a blank line, then the reason.
    EXPECT_EQ(SaveImageFailureText("it is read-only"), "Error saving image to file!\r\n\r\nit is read-only");
}

// The picture dialogs offer what the decoders read, from their one list:
// nothing that is always refused (once PSD was offered and never read).
TEST_F(MaterialEditorTest, PictureDialogsOfferWhatTheDecodersRead)
{
    const std::string filter = PictureFilter().toStdString();
    ASSERT_EQ(filter.rfind("Pictures (", 0), 0u);
    // "Pictures (" is 10 characters. The patterns are read up to the closing parenthesis and split
    // on white space.
    std::istringstream patterns(filter.substr(10, filter.find(')') - 10));
    std::string pattern;
    int n = 0;
    while (patterns >> pattern) {
        ++n;
        // Each "*.ext" pattern becomes "a.ext" for the decoders' own check.
        EXPECT_TRUE(TXKTSingleImage::IsFileFormatSupported("a" + pattern.substr(1))) << pattern;
    }
    EXPECT_GE(n, 10);
    EXPECT_EQ(filter.find("psd"), std::string::npos);
    EXPECT_FALSE(TXKTSingleImage::IsFileFormatSupported("a.psd"));
}

TEST_F(MaterialEditorTest, SettingsMenuOpensTheFramesAndAUnitChangeKeepsTheMaterial)
{
    TMaterial* lawn = Add("Lawn");
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->Regenerate = false;
    TSettingsMenu menu(doc);
    // ClickHeader opens that header's frame, and OpenSettingsFrame returns it.
    menu.ClickHeader(stSunSky);
    EXPECT_NE(qobject_cast<TfrmSunSky*>(menu.OpenSettingsFrame()), nullptr);
    menu.ClickHeader(stEnvironment);
    EXPECT_NE(qobject_cast<TfrmEnvMap*>(menu.OpenSettingsFrame()), nullptr);
    menu.ClickHeader(stMaterialEditor);
    auto* editor = qobject_cast<TfrmMaterialEditor*>(menu.OpenSettingsFrame());
    ASSERT_NE(editor, nullptr);
    Choose(*editor, editor->cbGrass, "Lawn");
    ASSERT_TRUE(editor->CurrentFrame());
    // The grass frame records the unit it was built for, inches here.
    EXPECT_EQ(editor->CurrentFrame()->BuiltForUnit(), muInch);

    // a new model unit: the same editor, the same material, its lengths in the new unit
    doc.ModelUnit = muMillimeter;
    // After the unit change, RefreshAllFrames keeps the same editor and material and rebuilds the
    // grass frame in millimetres: 100 in is 2540 mm.
    menu.RefreshAllFrames();
    Events();
    EXPECT_EQ(menu.OpenSettingsFrame(), editor);
    EXPECT_EQ(editor->CurrentMaterial(), lawn);
    auto* grass = qobject_cast<TfrmGrassMaterial*>(editor->CurrentFrame());
    ASSERT_TRUE(grass);
    EXPECT_FLOAT_EQ(grass->LengthMinSlider->MaxUserValue, 2540);
    doc.ModelUnit = muCentimeter;
    // ModelUnitChanged with centimetres also keeps the editor and the chosen name.
    menu.ModelUnitChanged();
    Events();
    EXPECT_EQ(menu.OpenSettingsFrame(), editor);
    EXPECT_EQ(editor->cbGrass->currentText(), "Lawn");
    menu.ClickHeader(stMaterialEditor);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

} // namespace
} // namespace cx

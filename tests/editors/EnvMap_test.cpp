/*
 * Tests the environment-map frame and its loading helpers against a favourites folder of small HDR
 * files that each test writes. The fixture points the favourite HDRI folder at that folder and
 * starts with sun and sky lighting and no direct sun angles. It also resets the static file
 * chooser, so no test sees another's lambda. Tests drive the frame through its handlers, using
 * chooser lambdas that return a chosen path. They check the scene's environment, the illumination
 * flags, the dialogs recorded by the headless window, and that every pause was given back.
 */
#include "editors/widgets/EnvMapBgnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "EditorsTest.h"
#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "formats/mxStorage.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::EditorsTest;

class EnvMapTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        // The trailing separator lets the tests build file paths by plain string concatenation, as
        // in hdri + name.
        hdri = configDir / "Favorite HDRI/";
        fs::create_directories(hdri);
        doc.Settings.FavoriteHdriFolder = hdri;
        // Starting with sky lighting on lets the tests see a loaded map switch the sky off and the
        // environment on.
        doc.Settings.IlluminationFlags = IllumSun | IllumSky;
        doc.Settings.DirectSunAngles = false;
        TfrmEnvMap::SetFileChooser(nullptr);
    }
    void TearDown() override
    {
        // The chooser is static and its lambdas capture the test's locals, so it is cleared before
        // those locals go away.
        TfrmEnvMap::SetFileChooser(nullptr);
        doc.Settings.FavoriteHdriFolder.clear();
        EditorsTest::TearDown();
    }
    // A small float map of w x h in the favourites folder.
    std::string Map(const std::string& name, int w, int h, float level = 0.5f)
    {
        // A float image of one uniform grey, saved in HDR form, so only its width and height
        // matter to the tests.
        TXKTSingleImage img(w, h, TImageFormat::A32R32G32B32F);
        img.Fill(TColorFPRec{level, level, level, 1});
        const std::string path = hdri + name + ".hdr";
        // as the user puts it there: also over one the test read
        const std::vector<uint8_t> bytes = img.SaveToMemory("hdr");
        test_support::WriteAll(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    THeadlessMainWindow& window() { return HeadlessMainWindow(); }
    std::string hdri;
};

TEST_F(EnvMapTest, ShapeGivesTheTypeAndASquareMapAsks)
{
    TScene& scene = doc.Scene;
    // A square map asks whether it is a skydome: yes gives type 1 and no gives type 2. A 2:1 map
    // gives type 0 and a 3:1 map gives type 3, with no question asked.
    struct Case
    {
        int w, h;
        TModalResult answer;
        int32_t type;
        bool asked;
    } cases[] = {
        {4, 4, mrYes, 1, true},
        {4, 4, mrNo, 2, true},
        {8, 4, mrYes, 0, false},
        {12, 4, mrYes, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.answer);
        // Clears the recorded dialogs, so the dialog count below belongs to this case alone.
        window().Clear();
        window().SetDialogResult(c.answer);
        const std::string file = Map("m", c.w, c.h);
        std::string error;
        // The confirmation goes through ShowMessageDialog, so the headless window records it and
        // answers with the preset result.
        ASSERT_TRUE(LoadEnvironmentMapFile(
            doc, file,
            [] { return ShowMessageDialog("If this a Skydome?", mtConfirmation, mbYes | mbNo) == mrYes; },
            error));
        EXPECT_EQ(scene.Environment.Type, c.type);
        EXPECT_EQ(scene.Environment.IsSkydome, c.type == 1);
        EXPECT_EQ(window().Snapshot().dialogs.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(scene.Environment.Map.Width(), c.w);
    }
}

TEST_F(EnvMapTest, AMapThatFailsToLoadKeepsTheOldOneAndThePause)
{
    TScene& scene = doc.Scene;
    TfrmEnvMap frame(doc);
    const std::string good = Map("good", 8, 4, 0.25f);
    // The chooser ignores both of its arguments and returns the map written above.
    TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return good; });
    frame.imgEnvMapClick();
    ASSERT_EQ(scene.Environment.Map.Width(), 8);
    EXPECT_TRUE(scene.Environment.Loaded);
    EXPECT_EQ(scene.Environment.FileName, good);
    EXPECT_TRUE(scene.Environment.FollowCamera);
    EXPECT_TRUE(scene.Environment.GammaCorrected);
    // Loading a map turns environment lighting on and sky lighting off, from the Sun and Sky flags
    // set up by the fixture.
    EXPECT_TRUE(doc.Settings.IlluminationFlags & IllumEnv);
    EXPECT_FALSE(doc.Settings.IlluminationFlags & IllumSky);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // a truncated file and a file that is no picture
    const std::string broken = hdri + "broken.hdr";
    // A Radiance header that promises an 800 by 400 picture, followed by far fewer bytes than that
    // picture needs.
    std::ofstream(broken, std::ios::binary)
        << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 400 +X 800\n\x02\x02";
    const std::string text = hdri + "text.hdr";
    std::ofstream(text, std::ios::binary) << "hello";
    // Each bad file must leave the 8-wide map, its file name and its loaded flag as they were, and
    // raise exactly one dialog.
    for (const std::string& bad : {broken, text}) {
        SCOPED_TRACE(bad);
        window().Clear();
        TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return bad; });
        frame.imgEnvMapClick();
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
        EXPECT_EQ(scene.Environment.Map.Width(), 8);
        EXPECT_EQ(scene.Environment.FileName, good);
        EXPECT_TRUE(scene.Environment.Loaded);
        EXPECT_EQ(window().Snapshot().dialogs.size(), 1u); // the user is told
    }
    EXPECT_FALSE(frame.LoadEnvironmentMap(broken, true));
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, ListLoadKeepsTheBoxesAndUseDefaultSetsThem)
{
    TScene& scene = doc.Scene;
    // Two maps and a text file; the list shows only the maps, so the text file is left out.
    Map("Beach", 8, 4);
    Map("alps", 8, 4);
    std::ofstream(hdri + "notes.txt") << "x";
    scene.Environment.FileName = hdri + "Beach.hdr";
    TfrmEnvMap frame(doc);
    ASSERT_EQ(frame.cbHDRI->count(), 3);
    EXPECT_EQ(frame.cbHDRI->itemText(0), "!Available HDRI");
    // alps comes before Beach, so the list order ignores case.
    EXPECT_EQ(frame.cbHDRI->itemText(1), "alps");
    EXPECT_EQ(frame.cbHDRI->currentIndex(), 2); // the current map is selected

    // The two boxes are turned off and the frame reloaded, to show that a choice from the list
    // leaves them as they were.
    scene.Environment.FollowCamera = false;
    scene.Environment.GammaCorrected = false;
    frame.LoadFrameSettings();
    frame.cbHDRIChange(1);
    EXPECT_EQ(scene.Environment.FileName, hdri + "alps.hdr");
    EXPECT_FALSE(scene.Environment.FollowCamera);
    EXPECT_FALSE(scene.Environment.GammaCorrected);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // "Use Default": the built-in 2:1 map, whatever the last map's shape was
    const std::span<const uint8_t> builtIn = StoredItemBytes("frmMain.mx", "mxhdr");
    // Copies the built-in map's bytes into the headless resource store, where Use Default reads
    // them.
    HeadlessResourceStore().AddItem("mxhdr", std::vector<uint8_t>(builtIn.begin(), builtIn.end()));
    // A skydome state from the last map, which Use Default must reset to type 0.
    scene.Environment.Type = 1;
    scene.Environment.IsSkydome = true;
    frame.Button2Click();
    EXPECT_TRUE(scene.Environment.FileName.empty());
    EXPECT_FALSE(scene.Environment.FollowCamera);
    EXPECT_TRUE(scene.Environment.GammaCorrected);
    EXPECT_EQ(scene.Environment.Rotation, 180);
    EXPECT_EQ(frame.RotationSlider->UserValue, 180);
    EXPECT_EQ(scene.Environment.Map.Width(), 2 * scene.Environment.Map.Height());
    EXPECT_EQ(scene.Environment.Type, 0);
    EXPECT_FALSE(scene.Environment.IsSkydome);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // an entry whose file went away goes back to the title
    fs::remove(hdri + "Beach.hdr");
    // Entry 2 is Beach, whose file was just removed.
    frame.cbHDRIChange(2);
    EXPECT_EQ(frame.cbHDRI->currentIndex(), 0);
}

TEST_F(EnvMapTest, EmptyFolderListsOnlyTheTitle)
{
    TfrmEnvMap frame(doc);
    EXPECT_EQ(frame.cbHDRI->count(), 1);
    // Choosing the title entry loads nothing and takes no pause that stays open.
    frame.cbHDRIChange(0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, RotationTurnsADirectSunWithTheMap)
{
    TScene& scene = doc.Scene;
    scene.Environment.Rotation = 0;
    scene.Environment.FollowCamera = true;
    doc.Sun.SolarAzimuth = 350;
    doc.Sun.SolarElevation = 20;
    doc.Settings.DirectSunAngles = true;
    TfrmEnvMap frame(doc);
    TNumberEdit* edit = frame.OpenNumberEdit(frame.RotationSlider);
    edit->setText("30");
    // Applies the edit's text through the frame's callback without a key event; the test then
    // deletes the edit itself.
    frame.EditCtrlCallback(edit);
    delete edit;
    EXPECT_EQ(scene.Environment.Rotation, 30);
    // 350 + 30 = 380, which wraps to 20.
    EXPECT_DOUBLE_EQ(doc.Sun.SolarAzimuth, 20); // 350 + 30, wrapped
    EXPECT_TRUE(doc.Settings.DirectSunAngles);

    // a sun placed by place and time stays
    doc.Settings.DirectSunAngles = false;
    const double az = doc.Sun.SolarAzimuth;
    // The double-click resets the rotation to 0; with DirectSunAngles off, the sun's azimuth must
    // stay unchanged.
    DoubleClick(frame.RotationSlider);
    EXPECT_EQ(scene.Environment.Rotation, 0);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarAzimuth, az);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, AReopenedFrameShowsTheMapInItsShape)
{
    const std::string wide = Map("wide", 800, 400);
    {
        // This frame loads the 800 by 400 map and is destroyed; the next frame must take the map's
        // shape from the scene.
        TfrmEnvMap first(doc);
        TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return wide; });
        first.imgEnvMapClick();
        ASSERT_EQ(doc.Scene.Environment.Map.Width(), 800);
    }
    TfrmEnvMap frame(doc);
    // A tall frame, so that only a panel sized to the picture, not to the frame, gives the 2:1
    // shape.
    frame.resize(296, 600);
    ExpectTwoToOneAtEachShowing(&frame, frame.ThumbnailPanel);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, GammaBoxMarksTheMapChanged)
{
    TScene& scene = doc.Scene;
    Map("m", 8, 4);
    std::string error;
    ASSERT_TRUE(LoadEnvironmentMapFile(doc, hdri + "m.hdr", {}, error));
    scene.Environment.GammaCorrected = true;
    TfrmEnvMap frame(doc);
    const QImage before = frame.ThumbnailPanel->Background().PictureFill().Picture();
    // With no render running, the gamma change marks the settings changed and leaves MapChanged
    // set.
    RunState.RenderActive = false;
    doc.State.SettingsChanged = false;
    frame.GammaCorrectedCheck->setChecked(false);
    EXPECT_FALSE(scene.Environment.GammaCorrected);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    // not rendering: the changed map counts until an apply while rendering
    EXPECT_TRUE(frame.MapChanged);
    EXPECT_NE(frame.ThumbnailPanel->Background().PictureFill().Picture(), before);
    // Once a render is running, changing another box applies the pending map: MapChanged clears
    // and a restart is queued.
    RunState.RenderActive = true;
    frame.CullBackFacesCheck->setChecked(true);
    EXPECT_TRUE(doc.Settings.CullUndergroundBackFaces);
    EXPECT_FALSE(frame.MapChanged);
    EXPECT_EQ(doc.State.RestartPending.load() > 0, true);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, PortalRule)
{
    TScene& scene = doc.Scene;
    scene.Lights.PortalCount = 1;
    doc.Settings.SceneBounds.Min = Vec3(-10, -10, -10);
    doc.Settings.SceneBounds.Max = Vec3(10, 10, 10);
    doc.Camera.CameraOrigin = Vec3(0, 0, 0);
    doc.Settings.IlluminationFlags = IllumSky;
    // The camera is inside the scene bounds and the scene has one portal, so environment and
    // portal lighting are both switched on.
    ApplyEnvironmentChannelRule(doc, true);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumEnv | IllumPortals);
    doc.Camera.CameraOrigin = Vec3(100, 0, 0);
    doc.Settings.IlluminationFlags = IllumSky;
    // With the camera outside the bounds, only environment lighting is on.
    ApplyEnvironmentChannelRule(doc, true);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumEnv);
    doc.Settings.IlluminationFlags = IllumSky;
    // With false as the second argument and the camera still outside, the result is environment
    // lighting alone.
    ApplyEnvironmentChannelRule(doc, false);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumEnv);
    scene.Lights.Clear();
}

} // namespace
} // namespace cx

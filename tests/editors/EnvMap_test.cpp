#include "editors/widgets/EnvMapBgnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "EditorsTest.h"
#include "app/control/mxStorage.h"
#include "render/Camera.h"
#include "render/LightChannels.h"
#include "render/SkyModel.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/VecImage.h"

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
        hdri = configDir / "Favorite HDRI/";
        fs::create_directories(hdri);
        FavoriteHdriFolder = hdri;
        ResetMaterials();
        Lights.Clear();
        IlluminationFlags = IllumSun | IllumSky;
        DirectSunAngles = false;
        TfrmEnvMap::SetFileChooser(nullptr);
    }
    void TearDown() override
    {
        TfrmEnvMap::SetFileChooser(nullptr);
        FavoriteHdriFolder.clear();
        ResetMaterials();
        EditorsTest::TearDown();
    }
    // A small float map of w x h in the favourites folder.
    std::string Map(const std::string& name, int w, int h, float level = 0.5f)
    {
        TXKTSingleImage img(w, h, TImageFormat::A32R32G32B32F);
        img.Fill(TColorFPRec{level, level, level, 1});
        const std::string path = hdri + name + ".hdr";
        img.SaveToFile(path);
        return path;
    }
    THeadlessMainWindow& window() { return HeadlessMainWindow(); }
    std::string hdri;
};

TEST_F(EnvMapTest, ShapeGivesTheTypeAndASquareMapAsks)
{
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
        window().Clear();
        window().SetDialogResult(c.answer);
        const std::string file = Map("m", c.w, c.h);
        std::string error;
        ASSERT_TRUE(LoadEnvironmentMapFile(
            file,
            [] { return ShowMessageDialog("If this a Skydome?", mtConfirmation, mbYes | mbNo) == mrYes; },
            error));
        EXPECT_EQ(EnvironmentMapType, c.type);
        EXPECT_EQ(EnvironmentMapIsSkydome, c.type == 1);
        EXPECT_EQ(window().Snapshot().dialogs.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(EnvironmentMap.Width(), c.w);
    }
}

TEST_F(EnvMapTest, AMapThatFailsToLoadKeepsTheOldOneAndThePause)
{
    TfrmEnvMap frame;
    const std::string good = Map("good", 8, 4, 0.25f);
    TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return good; });
    frame.imgEnvMapClick();
    ASSERT_EQ(EnvironmentMap.Width(), 8);
    EXPECT_TRUE(EnvironmentMapLoaded);
    EXPECT_EQ(EnvironmentMapFileName, good);
    EXPECT_TRUE(EnvironmentMapFollowCamera);
    EXPECT_TRUE(EnvironmentMapGammaCorrected);
    EXPECT_TRUE(IlluminationFlags & IllumEnv);
    EXPECT_FALSE(IlluminationFlags & IllumSky);
    EXPECT_EQ(PauseDepth.load(), 0);

    // a truncated file and a file that is no picture
    const std::string broken = hdri + "broken.hdr";
    std::ofstream(broken, std::ios::binary)
        << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 400 +X 800\n\x02\x02";
    const std::string text = hdri + "text.hdr";
    std::ofstream(text, std::ios::binary) << "hello";
    for (const std::string& bad : {broken, text}) {
        SCOPED_TRACE(bad);
        window().Clear();
        TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return bad; });
        frame.imgEnvMapClick();
        EXPECT_EQ(PauseDepth.load(), 0);
        EXPECT_EQ(EnvironmentMap.Width(), 8);
        EXPECT_EQ(EnvironmentMapFileName, good);
        EXPECT_TRUE(EnvironmentMapLoaded);
        EXPECT_EQ(window().Snapshot().dialogs.size(), 1u); // the user is told
    }
    EXPECT_FALSE(frame.LoadEnvironmentMap(broken, true));
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, ListLoadKeepsTheBoxesAndUseDefaultSetsThem)
{
    Map("Beach", 8, 4);
    Map("alps", 8, 4);
    std::ofstream(hdri + "notes.txt") << "x";
    EnvironmentMapFileName = hdri + "Beach.hdr";
    TfrmEnvMap frame;
    ASSERT_EQ(frame.cbHDRI->count(), 3);
    EXPECT_EQ(frame.cbHDRI->itemText(0), "!Available HDRI");
    EXPECT_EQ(frame.cbHDRI->itemText(1), "alps");
    EXPECT_EQ(frame.cbHDRI->currentIndex(), 2); // the current map is selected

    EnvironmentMapFollowCamera = false;
    EnvironmentMapGammaCorrected = false;
    frame.LoadFrameSettings();
    frame.cbHDRIChange(1);
    EXPECT_EQ(EnvironmentMapFileName, hdri + "alps.hdr");
    EXPECT_FALSE(EnvironmentMapFollowCamera);
    EXPECT_FALSE(EnvironmentMapGammaCorrected);
    EXPECT_EQ(PauseDepth.load(), 0);

    // "Use Default": the built-in 2:1 map, whatever the last map's shape was
    const std::span<const uint8_t> builtIn = StoredItemBytes("frmMain.mx", "mxhdr");
    HeadlessResourceStore().AddItem("mxhdr", std::vector<uint8_t>(builtIn.begin(), builtIn.end()));
    EnvironmentMapType = 1;
    EnvironmentMapIsSkydome = true;
    frame.Button2Click();
    EXPECT_TRUE(EnvironmentMapFileName.empty());
    EXPECT_FALSE(EnvironmentMapFollowCamera);
    EXPECT_TRUE(EnvironmentMapGammaCorrected);
    EXPECT_EQ(EnvironmentMapRotation, 180);
    EXPECT_EQ(frame.RotationSlider->UserValue, 180);
    EXPECT_EQ(EnvironmentMap.Width(), 2 * EnvironmentMap.Height());
    EXPECT_EQ(EnvironmentMapType, 0);
    EXPECT_FALSE(EnvironmentMapIsSkydome);
    EXPECT_EQ(PauseDepth.load(), 0);

    // an entry whose file went away goes back to the title
    fs::remove(hdri + "Beach.hdr");
    frame.cbHDRIChange(2);
    EXPECT_EQ(frame.cbHDRI->currentIndex(), 0);
}

TEST_F(EnvMapTest, EmptyFolderListsOnlyTheTitle)
{
    TfrmEnvMap frame;
    EXPECT_EQ(frame.cbHDRI->count(), 1);
    frame.cbHDRIChange(0);
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, RotationTurnsADirectSunWithTheMap)
{
    EnvironmentMapRotation = 0;
    EnvironmentMapFollowCamera = true;
    SolarAzimuth = 350;
    SolarElevation = 20;
    DirectSunAngles = true;
    TfrmEnvMap frame;
    TNumberEdit* edit = frame.OpenNumberEdit(frame.RotationSlider);
    edit->setText("30");
    frame.EditCtrlCallback(edit);
    delete edit;
    EXPECT_EQ(EnvironmentMapRotation, 30);
    EXPECT_DOUBLE_EQ(SolarAzimuth, 20); // 350 + 30, wrapped
    EXPECT_TRUE(DirectSunAngles);

    // a sun placed by place and time stays
    DirectSunAngles = false;
    const double az = SolarAzimuth;
    DoubleClick(frame.RotationSlider);
    EXPECT_EQ(EnvironmentMapRotation, 0);
    EXPECT_DOUBLE_EQ(SolarAzimuth, az);
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, AReopenedFrameShowsTheMapInItsShape)
{
    const std::string wide = Map("wide", 800, 400);
    {
        TfrmEnvMap first;
        TfrmEnvMap::SetFileChooser([&](const std::string&, const std::string&) { return wide; });
        first.imgEnvMapClick();
        ASSERT_EQ(EnvironmentMap.Width(), 800);
    }
    TfrmEnvMap frame;
    frame.resize(296, 600);
    ExpectTwoToOneAtEachShowing(&frame, frame.ThumbnailPanel);
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, GammaBoxMarksTheMapChanged)
{
    Map("m", 8, 4);
    std::string error;
    ASSERT_TRUE(LoadEnvironmentMapFile(hdri + "m.hdr", {}, error));
    EnvironmentMapGammaCorrected = true;
    TfrmEnvMap frame;
    const QImage before = frame.ThumbnailPanel->Background().PictureFill().Picture();
    RenderActive = false;
    SettingsChanged = false;
    frame.GammaCorrectedCheck->setChecked(false);
    EXPECT_FALSE(EnvironmentMapGammaCorrected);
    EXPECT_TRUE(SettingsChanged.load());
    // not rendering: the changed map counts until an apply while rendering
    EXPECT_TRUE(frame.MapChanged);
    EXPECT_NE(frame.ThumbnailPanel->Background().PictureFill().Picture(), before);
    RenderActive = true;
    frame.CullBackFacesCheck->setChecked(true);
    EXPECT_TRUE(CullUndergroundBackFaces);
    EXPECT_FALSE(frame.MapChanged);
    EXPECT_EQ(RestartPending.load() > 0, true);
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(EnvMapTest, PortalRule)
{
    Lights.PortalCount = 1;
    SceneBounds.Min = Vec3(-10, -10, -10);
    SceneBounds.Max = Vec3(10, 10, 10);
    CameraOrigin = Vec3(0, 0, 0);
    IlluminationFlags = IllumSky;
    ApplyEnvironmentChannelRule(true);
    EXPECT_EQ(IlluminationFlags, IllumEnv | IllumPortals);
    CameraOrigin = Vec3(100, 0, 0);
    IlluminationFlags = IllumSky;
    ApplyEnvironmentChannelRule(true);
    EXPECT_EQ(IlluminationFlags, IllumEnv);
    IlluminationFlags = IllumSky;
    ApplyEnvironmentChannelRule(false);
    EXPECT_EQ(IlluminationFlags, IllumEnv);
    Lights.Clear();
}

} // namespace
} // namespace cx

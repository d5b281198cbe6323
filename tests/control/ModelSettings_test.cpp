#include "control/ModelSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <stdlib.h>
#include <sys/stat.h>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/Illumination.h"
#include "control/MainLifeCycle.h"
#include "control/MainWindowCore.h"
#include "control/ModelLoad.h"
#include "control/RenderData.h"
#include "control/RenderSize.h"
#include "control/StoredSettings.h"
#include "control/SunSky.h"
#include "control/Worker.h"
#include "runstate/Memory.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/ProcessState.h"
#include "scene/SettingsTable.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/Registry.h"
#include "store/SafePath.h"
#include "tests/common/BadSettingValues.h"
#include "tests/common/CNumber.h"
#include "tests/common/FileFaults.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ReadBack.h"
#include "tests/common/RoundTripValues.h"
#include "tests/common/ScriptedWorkerSteps.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "text/AsciiText.h"

namespace cx {
namespace {

THeadlessMainWindow& Win()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

using TLines = std::vector<std::string>;

class ModelSettingsFile : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        CreateDefaultMaterials(doc.Scene);
        doc.Scene.Materials.Add(std::make_unique<TMaterial>("Wood"));
        doc.Scene.Materials.Add(std::make_unique<TMaterial>("Lamp"));
        MainState.ModelFileName = dir_ + "/model.cmz";
        MainState.SettingsFileName = dir_ + "/model.cfg";
        BuildNumberClass();
    }
    void TearDown() override { HeadlessFileUi().geometry = TWindowGeometry{}; }
    TMaterial& Mat(const char* name) { return *FindMaterial(doc.Scene.Materials, name); }

    // Every setting the file holds, from one seed: two seeds differ in every value.
    void Scenario(int k)
    {
        const float f = float(k);
        doc.ModelUnit = TModelUnit(k % 5);
        doc.Scene.Environment.Loaded = false;
        doc.Settings.ShowWatermark = false;
        doc.Sun.Latitude = 40.25 + k;
        doc.Sun.Longitude = -3.5 - k;
        doc.Sun.Year = 2014;
        doc.Sun.Month = uint16_t(3 + k);
        doc.Sun.Day = uint16_t(10 + k);
        doc.Sun.Hour = uint16_t(8 + k);
        doc.Sun.Minute = uint16_t(20 + k);
        doc.Sun.Second = uint16_t(k);
        doc.Sun.PM = k % 2;
        doc.Sun.Zone = 5.5f + f;
        doc.Sun.DST = k % 2 == 0;
        doc.Sun.SolarAzimuth = 120.5 + k;
        doc.Sun.SolarElevation = 30.25 + k;
        doc.Settings.AutoHideLevel = 2 + k;
        doc.Settings.Stereo = k % 2;
        doc.Settings.PhotonTraceMode = k % 2 == 0;
        doc.Settings.FullSpectrum = k % 2;
        doc.Settings.IlluminationFlags = k % 2 ? (IllumSun | IllumSky) : (IllumEnv | IllumLights);
        doc.Settings.DirectIllumination = k % 2;
        doc.Settings.TrueShadows = k % 2 == 0;
        doc.Settings.FasterShadows = k % 2;
        doc.Settings.FakeShadows = k % 2;
        doc.Settings.UseTextures = k % 2 == 0;
        doc.Settings.AllColorsAsWhite = k % 2;
        doc.Settings.PathAmbOcc = k % 2;
        doc.Settings.PathFakeShadows = k % 2;
        doc.Settings.ShadowPT = k % 2 == 0;
        doc.Settings.UsePhysicalSky = false; // the colours below are the sky model's otherwise
        doc.Settings.SkyTurbidity = 2.5f + f;
        doc.Camera.SectionCuts = k % 2;
        doc.Camera.TwoPointPerspective = k % 2;
        doc.Camera.ParallelProjection = k % 2 == 0;
        doc.Settings.RenderTransparentBackground = k % 2;
        doc.Settings.MaxPathDepth = 9 + k;
        doc.Settings.Gamma = 1.8f + 0.1f * f;
        doc.Settings.Intensity = 3.25f + f;
        doc.Settings.IntensityMult = doc.Settings.Intensity / 10 + 1;
        doc.Settings.Exposure = 0.125f * f;
        doc.Settings.Brightness = 0.3f + 0.1f * f;
        doc.Settings.Contrast = -0.2f - 0.1f * f;
        doc.Settings.Saturation = 0.7f - 0.1f * f;
        doc.Settings.PhotonRadiusMult = 1.5f + f;
        doc.Settings.SamplesPerFrame = 4 + k;
        doc.Settings.NoGround = k % 2;
        doc.Settings.GroundColor = TVec3{0.1f * f, 0.2f, 0.3f, 0};
        doc.Settings.HorizonColor = TVec3{0.4f, 0.1f * f, 0.6f, 0};
        doc.Settings.HorizonDiffuseColor = TVec3{0.7f, 0.8f, 0.1f * f, 0};
        doc.Settings.SkyColor = TVec3{0.15f * f, 0.25f, 0.35f, 0};
        doc.Settings.SkyDiffuseColor = TVec3{0.45f, 0.15f * f, 0.65f, 0};
        doc.Settings.SunColor = TVec3{1, 0.9f, 0.1f * f, 0};
        doc.Settings.SunPosition = TVec3{100 + f, 200, -300, 0};
        doc.Settings.SunDirection = TVec3{0.6f, 0.8f, 0.01f * f, 0};
        doc.Settings.EnvMapIntensity = 1.25f + f;
        doc.Scene.Environment.Rotation = 90 + f;
        doc.Scene.Environment.FollowCamera = k % 2;
        doc.Settings.SkyIntensity = 0.75f + f;
        doc.Settings.SunIntensity = 1.5f + f;
        doc.Settings.FogEnabled = k % 2;
        doc.Settings.FogColor = TVec3{0.5f, 0.5f, 0.1f * f, 0};
        doc.Settings.FogStartDist = 10 + f;
        doc.Settings.FogEndDist = 500 + f;
        doc.Settings.FogDensity = 0.25f + f;
        doc.Settings.SwapYZ = k % 2;
        doc.Camera.FOV = 40 + f;
        ApplyFieldOfView(doc.Camera);
        doc.Camera.EnableDOF = k % 2;
        doc.Camera.FocusDistance = 120.5f + f;
        doc.Camera.ApertureSize = 2.8f + f;
        SetCamera(doc, TVec3{1.5f + f, 60.25f, -12, 0}, TVec3{10 + f, -20, 0, 0});
        doc.Camera.DistanceBetweenEyes = 2.5f + f;
        doc.Settings.SceneBounds.Diagonal = 240 + 12 * f;
        doc.Settings.AmbientIntMult = 0.8f + f;
        doc.Settings.RenderSelection = true;
        doc.Settings.RecLeft = 3 + k;
        doc.Settings.RecTop = 4 + k;
        doc.Settings.RecRight = 30 + k;
        doc.Settings.RecBottom = 40 + k;
        HeadlessFileUi().geometry = TWindowGeometry{50 + k, 60 + k, 1000 + k, 700 + k, false, false};
        SetRenderSize(doc, 320 + k, 200 + k);
        doc.GrassRandomSeed = uint32_t(1234 + k);
        doc.Settings.FramesPerSec = 24 + k;
        doc.Settings.VideoQuality = 80 + k;
        doc.Scene.ArcMult = 1.25f + f;
        doc.Scene.SceneTransitionTime = 3 + f;
        doc.Scene.SceneDelayTime = 0.5f + f;
        doc.Scene.SceneLinearPaths = k % 2;

        doc.Scene.Scenes.assign(size_t(2 + k % 2), TSkpScene{});
        for (size_t i = 0; i < doc.Scene.Scenes.size(); ++i) {
            TSkpScene& s = doc.Scene.Scenes[i];
            s.Name = "View " + std::to_string(i + 10 * k);
            s.CameraOrigin = TVec3{1.5f * float(i) + f, 2.25f, -3.125f, 0};
            s.CameraDirection = TVec3{10, 20.5f + f, 0, 0};
            s.FOV = 35.5f + f;
            s.AutoHideLevel = int32_t(i) + k;
            s.SectionCuts = (i + size_t(k)) % 2;
            s.Year = 2014;
            s.Month = uint16_t(2 + k);
            s.Day = uint16_t(3 + i);
            s.Hour = uint16_t(12 + k);
            s.Minute = uint16_t(30 + i);
            s.Second = 0;
            s.DST = uint16_t(k % 2);
            s.Zone = -4.5f + f;
            s.Latitude = 51.5f + f;
            s.Longitude = -0.125f - f;
            s.SunOn = true;
        }

        for (const char* name : {"Wood", "Lamp"}) {
            TMaterial& m = Mat(name);
            m.Changed = true;
            m.UVsRecreated = false;
            m.RecreateUV = false;
            m.Emitting = name[0] == 'L';
            m.LowPower = k % 2;
            m.EmitterBrightness = 2 + f;
            SetBeamAngle(m, 60 + f);
            m.EmitterEnabled = k % 2 == 0;
            m.EmitterPower = 2 + f;
            m.EmitterBeamKind = k % 4;
            m.EmittingFace = k % 3;
            m.EnvMapPower = 1.5f + f;
            m.IsEnv = k % 2;
            m.IsBgnd = k % 2;
            m.IsNormalMap = k % 2;
            m.Color = TVec3{0.25f, 0.5f, 0.1f * f, 0};
            m.TrueColor = m.Color;
            m.DiffusedColor = TVec3{0.3f, 0.1f * f, 0.2f, 0};
            m.Reflection = 0.1f + 0.1f * f;
            m.Refraction = 1.33f + f;
            m.Shininess = 0.4f + f;
            m.AdditiveShininess = k % 2;
            m.Glossiness = 0.6f + 0.1f * f;
            m.BumpLevel = 0.05f + f;
            m.IsPortal = false;
            m.Transparency = 0.2f + 0.1f * f;
            FreeGrassSettings(m);
            if (name[0] == 'W') {
                CreateGrassSettings(m, doc.ModelUnit.load());
                TGrassSettings& g = *m.GrassSettings;
                g.BladeLengthRnd = k % 3;
                g.BladeLengthMin = 2 + f;
                g.BladeLengthMax = 4 + f;
                g.BaseWidthMin = 0.25f + f;
                g.BaseWidthMax = 0.5f + f;
                g.TiltMin = 5 + f;
                g.TiltMax = 25 + f;
                g.GravityMinX = -1 - f;
                g.GravityMaxX = 1 + f;
                g.GravityMinY = -2 - f;
                g.GravityMaxY = 2 + f;
                g.GravityMinZ = -3 - f;
                g.GravityMaxZ = 3 + f;
                g.TipCutOff = 10 + f;
                g.Sections = 3 + k;
                g.BladesPerSqFt = 1000 + 10 * f;
                g.GravityPull = k % 2;
            }
        }
    }
    TLines Saved()
    {
        TLines l;
        SaveModelSettings(doc, l);
        return l;
    }
    static size_t Differing(const TLines& a, const TLines& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            n += a[i] != b[i];
        return n + std::max(a.size(), b.size()) - std::min(a.size(), b.size());
    }
    void WriteFile(const std::string& text) const
    {
        test_support::WriteAll(MainState.SettingsFileName, text);
    }
    // every test starts from the start values: the scenarios change nearly every setting
    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder folder_; // also the settings store's
    const std::string dir_ = folder_.Path();
};

TEST_F(ModelSettingsFile, EveryValueReadsBackUnderEitherDecimalSeparator)
{
    for (auto [writeSep, readSep] : {std::pair{",", "."}, std::pair{".", ","}}) {
        SCOPED_TRACE(std::string("written with ") + writeSep);
        std::string text;
        TLines expected;
        {
            TScopedSeparators sep(writeSep, "");
            Scenario(1);
            expected = Saved();
            text = JoinSettingsLines(expected);
        }
        TScopedSeparators sep(readSep, "");
        Scenario(2);
        const TLines before = Saved();
        {
            TScopedSeparators back(writeSep, "");
            EXPECT_GT(Differing(before, expected), expected.size() * 9 / 10);
        }
        LoadModelSettingsLines(doc, SplitSettingsLines(text), false, "test");
        EXPECT_TRUE(Win().Snapshot().dialogs.empty());
        TScopedSeparators back(writeSep, "");
        const TLines after = Saved();
        ASSERT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i], expected[i]);
        // read back as values, not only as text
        EXPECT_FLOAT_EQ(doc.Sun.Zone, 6.5f);
        EXPECT_EQ(doc.Camera.ViewWidth, 321);
        EXPECT_EQ(HeadlessFileUi().geometry.Left, 51);
        EXPECT_EQ(Mat("Lamp").EmitterPower, 3.0f);
    }
}

TEST_F(ModelSettingsFile, WrittenForms)
{
    TScopedSeparators sep(".", "");
    Scenario(0);
    Mat("Wood").EmitterPower = 2;
    doc.Settings.SceneBounds.Diagonal = 120;
    Mat("Wood").Name = "Oak\r\nGamma = 9";
    HeadlessFileUi().geometry.Maximized = true;
    const TLines l = Saved();
    auto has = [&](const std::string& line) { return std::find(l.begin(), l.end(), line) != l.end(); };
    EXPECT_TRUE(has("EmitterPower = 48"));
    // the model's size is worked out from the model at every load: no line
    EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](const std::string& x) {
        return x.starts_with("AmbientDistance") || x.starts_with("SunPosition") ||
               x.starts_with("SunDirection");
    }));
    // a place held as a single is written as one; a finer one with its digits
    doc.Sun.Latitude = double(51.4779129f);
    doc.Sun.Longitude = -0.0014723;
    const TLines place = Saved();
    EXPECT_NE(std::find(place.begin(), place.end(), "Latitude = 51.4779129"), place.end());
    EXPECT_NE(std::find(place.begin(), place.end(), "Longitude = -0.0014723"), place.end());
    EXPECT_TRUE(has("WindowMaximized = -1"));
    EXPECT_TRUE(has("Name = Oak  Gamma = 9")); // a name cannot add a line
    EXPECT_TRUE(has("Scene 1 Camera eye = x:0.000000 y:2.250000 z:-3.125000"));
    EXPECT_TRUE(has(
        "Scene 2 Shadow = yr:2014 mt:2 dy:4 hr:12 mn:31 sc:0 dst:0 tz:-4.50 lat:51.500000 lng:-0.125000"));
    for (const char* key : {"WindowTop", "WindowLeft", "WindowWidth", "WindowHeight",
                            "EnvironmentMapFileName", "WatermarkFileName", "surfacedepth"})
        EXPECT_TRUE(std::none_of(l.begin(), l.end(), [&](const std::string& s) {
            return s.rfind(key, 0) == 0;
        })) << key;
    EXPECT_EQ(l.front(), "ModelUnit = 0");
    EXPECT_EQ(JoinSettingsLines({"a = 1", "b = 2"}), "a = 1\r\nb = 2\r\n");
    EXPECT_EQ(SplitSettingsLines("\xEF\xBB\xBF"
                                 "a\rb\nc\r\nd"),
              (TLines{"a", "b", "c", "d"}));
}

TEST_F(ModelSettingsFile, ReaderAcceptsLooseLinesAndMendsTheZone)
{
    TScene& scene = doc.Scene;
    doc.Sun.Year = 2020;
    doc.ModelUnit = muMeter;
    LoadModelSettingsLines(doc,
                           {"ModelUnit = 9", "  GAMMA=1.5", "no equals sign here", "=3", "Year = 2030",
                            "Zone = 5.5", "Scene 1 Name = Dawn",
                            "Scene 1 Shadow = yr:2031 mt:4 dy:5 hr:6 mn:7 sc:45 dst:1 "
                            "tz:5,75 lat:10.5 lng:20.25",
                            "SomethingUnknown = 1", "Latitude = 12,5"},
                           false, "test");
    EXPECT_EQ(doc.ModelUnit.load(), muMeter); // no such unit: the current one stays
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_EQ(doc.Sun.Year, 2014);
    EXPECT_FLOAT_EQ(doc.Sun.Zone, 5.5f); // a half-hour zone is a number, not an error
    ASSERT_EQ(scene.Scenes.size(), 1u);
    EXPECT_EQ(scene.Scenes[0].Name, "Dawn");
    EXPECT_EQ(scene.Scenes[0].Year, 2014);
    EXPECT_EQ(scene.Scenes[0].Second, 0);
    EXPECT_EQ(scene.Scenes[0].Minute, 7);
    EXPECT_FLOAT_EQ(scene.Scenes[0].Zone, 5.75f);
    EXPECT_TRUE(scene.Scenes[0].SunOn);
    EXPECT_DOUBLE_EQ(doc.Sun.Latitude, 12.5);
    // the unit that is none is told, and so is every line that is no
    // setting's (once passed over unsaid)
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    for (const char* told :
         {"\r\nModelUnit = 9 (none of its 5 values (0 to 4))", "\r\nno equals sign here (no \"key = value\")",
          "\r\n=3 (no \"key = value\")", "\r\nSomethingUnknown = 1 (no setting of the file)"})
        EXPECT_NE(dialogs[0].find(told), std::string::npos) << told << " in " << dialogs[0];
    EXPECT_EQ(std::count(dialogs[0].begin(), dialogs[0].end(), '\n'), 4);
}

// Something else at the settings file's name (a folder, a pipe) is told and
// nothing of it read; a file that is not there is no settings at all. Once a
// folder at the model's settings file was passed over without a word.
TEST_F(ModelSettingsFile, AFolderAtTheSettingsFileIsTold)
{
    std::filesystem::create_directories(MainState.SettingsFileName);
    doc.Settings.Gamma = 1.5f;
    LoadModelSettings(doc, MainState.SettingsFileName, false);
    EXPECT_EQ(Win().Snapshot().dialogs,
              std::vector<std::string>{"The model settings file \"" + MainState.SettingsFileName +
                                       "\" was not read: it is a folder."});
    EXPECT_FLOAT_EQ(doc.Settings.Gamma, 1.5f);
    Win().Clear();
    LoadModelSettings(doc, dir_ + "/none.cfg", false);
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
}

TEST_F(ModelSettingsFile, SceneLines)
{
    Scenario(0);
    // without scene lines the model's views stay
    LoadModelSettingsLines(doc, {"Gamma = 2"}, false, "test");
    EXPECT_EQ(doc.Scene.Scenes.size(), 2u);
    // the first name line replaces them all
    LoadModelSettingsLines(doc, {"Scene 1 Name = Only", "Scene 1 Camera FOV = 50"}, false, "test");
    ASSERT_EQ(doc.Scene.Scenes.size(), 1u);
    EXPECT_EQ(doc.Scene.Scenes[0].Name, "Only");
    EXPECT_FLOAT_EQ(doc.Scene.Scenes[0].FOV, 50.0f);
    // a view named by a line of its own is made from the current camera;
    // views are not invented before it, and a number beyond any view is told
    Win().Clear();
    LoadModelSettingsLines(doc, {"Scene 3 Camera eye = x:1.0 y:2.0 z:3.0", "Scene 99999999 Name = Too far"},
                           false, "test");
    ASSERT_EQ(doc.Scene.Scenes.size(), 1u);
    EXPECT_FLOAT_EQ(doc.Scene.Scenes[0].CameraOrigin.z, 3.0f);
    EXPECT_FALSE(doc.Scene.Scenes[0].SunOn);
    EXPECT_FLOAT_EQ(doc.Scene.Scenes[0].CameraDirection.x, doc.Camera.CameraDirection.x);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("Scene 99999999 Name = Too far (views are numbered 1 to 10000)"),
              std::string::npos)
        << dialogs[0];
    EXPECT_NE(dialogs[0].find(
                  "Scene 3 Camera eye = x:1.0 y:2.0 z:3.0 (the file has no view 1 to 2: kept as view 1)"),
              std::string::npos)
        << dialogs[0];
}

// A file whose views have a gap in their numbers: no view is invented for
// the gap (once an empty one was, from the current camera), the views keep
// their order, and the gap is told by the first line of the view after it.
TEST_F(ModelSettingsFile, ViewsWithAGapKeepTheirOrderAndAreTold)
{
    TScene& scene = doc.Scene;
    const std::vector<TLines> files = {
        {"Scene 1 Name = First", "Scene 3 Name = Third"},
        {"Scene 1 Name = First", "Scene 3 Camera FOV = 50"},
        {"Scene 1 Name = First", "Scene 3 Shadow = yr:2014 mt:4 dy:5 hr:6 mn:7 sc:0 dst:0 tz:1 lat:2 lng:3"},
        {"Scene 3 Name = Third", "Scene 1 Name = First"},
    };
    for (const TLines& lines : files) {
        SCOPED_TRACE(lines[1]);
        Scenario(1);
        Win().Clear();
        LoadModelSettingsLines(doc, lines, false, "test");
        ASSERT_EQ(scene.Scenes.size(), 2u);
        EXPECT_EQ(scene.Scenes[0].Name, "First");
        const auto dialogs = Win().Snapshot().dialogs;
        ASSERT_EQ(dialogs.size(), 1u);
        const std::string third = lines[0].starts_with("Scene 3") ? lines[0] : lines[1];
        EXPECT_NE(dialogs[0].find(third + " (the file has no view 2: kept as view 2)"), std::string::npos)
            << dialogs[0];
    }
    // without a gap, in any order, nothing is told
    Scenario(1);
    Win().Clear();
    LoadModelSettingsLines(
        doc, {"Scene 1 Name = First", "Scene 3 Camera eye = x:1 y:2 z:3", "Scene 2 Camera XRay = 4"}, false,
        "test");
    ASSERT_EQ(scene.Scenes.size(), 3u);
    EXPECT_EQ(scene.Scenes[1].AutoHideLevel, 4);
    EXPECT_EQ(scene.Scenes[2].CameraOrigin, (TVec3{1, 2, 3, 0}));
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
}

// "Load settings from..." a file whose view size differs: the background's
// offsets are written before the size, whose change re-centres the picture;
// they still come back as saved.
TEST_F(ModelSettingsFile, BackgroundOffsetsSurviveAViewSizeOfTheirOwn)
{
    TXKTSingleImage(40, 20).SaveToFile(dir_ + "/back.png");
    for (int32_t prop : {0, 1, 2}) {
        SCOPED_TRACE(prop);
        Scenario(0);
        LoadModelSettingsLines(doc, {"WatermarkFileName = " + dir_ + "/back.png"}, false, "test");
        ASSERT_TRUE(doc.Settings.ShowWatermark);
        doc.Settings.WatermarkProp = prop;
        SetRenderSize(doc, 300, 200);
        doc.Settings.WatermarkOffsetX = 37;
        doc.Settings.WatermarkOffsetY = -21;
        WriteFile(JoinSettingsLines(Saved()));
        SetRenderSize(doc, 500, 400);
        doc.Settings.WatermarkOffsetX = 0;
        doc.Settings.WatermarkOffsetY = 0;
        HeadlessFileUi().loadSettingsAnswer = MainState.SettingsFileName;
        HeadlessFileUi().optionsAnswer = TLoadSettingOptions{};
        acLoadSettingsFromExecute(doc);
        EXPECT_EQ(doc.Camera.ViewWidth, 300);
        EXPECT_EQ(doc.Settings.WatermarkProp, prop);
        EXPECT_EQ(doc.Settings.WatermarkOffsetX, 37);
        EXPECT_EQ(doc.Settings.WatermarkOffsetY, -21);
    }
}

// A material whose normal map is switched off (its relief then comes from
// the texture) keeps it off: the flag is written before the file name, whose
// loading switches it on.
TEST_F(ModelSettingsFile, NormalMapFlagReadsBackAsSaved)
{
    TXKTSingleImage(4, 4).SaveToFile(dir_ + "/bump.png");
    struct Case
    {
        bool on;
        std::string file;
        bool expected;
    };
    for (const Case& c : {Case{false, dir_ + "/bump.png", false}, Case{true, dir_ + "/bump.png", true},
                          Case{true, dir_ + "/gone.png", false}}) {
        SCOPED_TRACE(c.file + (c.on ? " on" : " off"));
        Scenario(0);
        TMaterial& wood = Mat("Wood");
        wood.NormalFileName = c.file;
        wood.IsNormalMap = c.on;
        const TLines lines = Saved();
        // as a model opened afresh has it: no normal map
        wood.NormalFileName.clear();
        wood.NormalMapImage = nullptr;
        wood.NormalMapIndex = -1;
        wood.IsNormalMap = false;
        LoadModelSettingsLines(doc, lines, false, "test");
        EXPECT_EQ(wood.IsNormalMap, c.expected);
        EXPECT_EQ(wood.NormalMapImage != nullptr, c.file.ends_with("bump.png"));
    }
}

// A number no single holds is read as an infinity: refused where it is read,
// its setting keeps its value, the user is told the line, and the reading
// goes on. Nothing the writer writes is a number the reader cannot read.
TEST_F(ModelSettingsFile, NumbersBeyondASingleAreRefusedByKey)
{
    Scenario(0);
    doc.ModelUnit = muMillimeter;
    Win().Clear();
    const float gamma = doc.Settings.Gamma, fogEnd = doc.Settings.FogEndDist,
                diagonal = doc.Settings.SceneBounds.Diagonal;
    const TVec3 ground = doc.Settings.GroundColor;
    const TLines refused = {"Gamma = 1e99",
                            "FogEndDist = -1e99",
                            "GroundColor = r:1e99 g:0 b:0",
                            "AmbientDistance = 3e38", // times 12 in inches
                            "Scene 1 Camera FOV = 1e99",
                            "Reflection = 1e99",
                            "BladeLengthMin = 3e38"}; // times 25.4 in millimetres
    LoadModelSettingsLines(doc,
                           {refused[0], refused[1], refused[2], refused[3], "Exposure = 0.5", refused[4],
                            "[MATERIAL=BEGIN]", "Name = Wood", refused[5], refused[6], "Shininess = 0.75",
                            "[MATERIAL=END]"},
                           false, "\"x.cfg\"");
    EXPECT_EQ(doc.Settings.Gamma.load(), gamma);
    EXPECT_EQ(doc.Settings.FogEndDist, fogEnd);
    EXPECT_EQ(doc.Settings.GroundColor, ground);
    EXPECT_EQ(doc.Settings.SceneBounds.Diagonal, diagonal);
    EXPECT_FLOAT_EQ(doc.Settings.Exposure.load(), 0.5f);
    EXPECT_TRUE(std::isfinite(doc.Scene.Scenes[0].FOV));
    EXPECT_FLOAT_EQ(Mat("Wood").Reflection, 0.1f);
    EXPECT_FLOAT_EQ(Mat("Wood").GrassSettings->BladeLengthMin, 2);
    EXPECT_FLOAT_EQ(Mat("Wood").Shininess, 0.75f);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("\"x.cfg\""), std::string::npos) << dialogs[0];
    for (const std::string& line : refused)
        EXPECT_NE(dialogs[0].find(line), std::string::npos) << line << " in " << dialogs[0];

    // values that are no number or infinite in memory are written as numbers
    doc.Settings.Gamma = std::numeric_limits<float>::infinity();
    doc.Settings.FogEndDist = std::numeric_limits<float>::quiet_NaN();
    doc.Settings.GroundColor.x = -std::numeric_limits<float>::infinity();
    const TLines written = Saved();
    for (const std::string& line : written) {
        EXPECT_EQ(line.find("Inf"), std::string::npos) << line;
        EXPECT_EQ(line.find("Nan"), std::string::npos) << line;
    }
    // and read back by the same rule: beyond its setting's range, refused and told
    Win().Clear();
    LoadModelSettingsLines(doc, written, false, "test");
    const auto back = Win().Snapshot().dialogs;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_NE(back[0].find("\r\nGamma = 3.402823466E38 (outside"), std::string::npos) << back[0];
    EXPECT_NE(back[0].find("\r\nGroundColor = r:-3.402823466E38"), std::string::npos) << back[0];
    EXPECT_EQ(doc.Settings.Gamma.load(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(doc.Settings.FogEndDist, 0.0f);
    doc.ModelUnit = muInch;
}

// What the rule checks is what the file's reader keeps: "Latitude = +5"
// once passed the check and then stood at 0 (a second, lenient reading
// without the sign), and a network master carried the 0 into its job.
TEST_F(ModelSettingsFile, ASignedNumberIsTheNumberChecked)
{
    Scenario(0);
    Win().Clear();
    LoadModelSettingsLines(
        doc,
        {"Latitude = +5", "Longitude = +51.4779123456", "SolarAzimuth = +120,5", "Zone = +3",
         "FogEndDist = +250", "Scene 1 Name = One",
         "Scene 1 Shadow = yr:2014 mt:6 dy:21 hr:12 mn:0 sc:0 dst:0 tz:+2 lat:+45 lng:+7.5"},
        false, "\"x.cfg\"");
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
    EXPECT_EQ(doc.Sun.Latitude, 5.0);
    EXPECT_EQ(doc.Sun.Longitude, 51.4779123456);
    EXPECT_EQ(doc.Sun.SolarAzimuth, 120.5);
    EXPECT_EQ(doc.Sun.Zone, 3.0f);
    EXPECT_EQ(doc.Settings.FogEndDist, 250.0f);
    ASSERT_EQ(doc.Scene.Scenes.size(), 1u);
    EXPECT_EQ(doc.Scene.Scenes[0].Latitude, 45.0f);
    EXPECT_EQ(doc.Scene.Scenes[0].Longitude, 7.5f);
    EXPECT_EQ(doc.Scene.Scenes[0].Zone, 2.0f);
    // and what is saved of it reads back the same
    const TLines saved = Saved();
    EXPECT_NE(std::find(saved.begin(), saved.end(), "Latitude = 5"), saved.end());
}

// A key given twice in a settings file (or in one material's block): the
// first line whose value the rule takes holds, a later one is refused and
// told with the line that gave it, and a refused first line does not hide
// a good later one. The settings file's first reader, which takes the unit
// and the axes before the model is read, finds the same winner.
TEST_F(ModelSettingsFile, ARepeatedKeyKeepsItsFirstTakenValue)
{
    Scenario(0);
    Win().Clear();
    const TLines lines = {"Gamma = 1.5",      "Exposure = 2",  "Gamma = 1.8",      "Exposure = 0.25",
                          "[MATERIAL=BEGIN]", "Name = Wood",   "Reflection = 0.5", "Reflection = 0.75",
                          "[MATERIAL=END]",   "ModelUnit = 9", "ModelUnit = 4",    "ModelUnit = 2",
                          "SwapYZ = maybe",   "SwapYZ = -1",   "SwapYZ = 0"};
    LoadModelSettingsLines(doc, lines, false, "\"x.cfg\"");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_FLOAT_EQ(doc.Settings.Exposure.load(), 0.25f);
    EXPECT_FLOAT_EQ(Mat("Wood").Reflection, 0.5f);
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_TRUE(doc.Settings.SwapYZ);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    for (const char* told :
         {"\r\nExposure = 2 (outside -1 to 1)", "\r\nGamma = 1.8 (line 1 gave it already)",
          "\r\nReflection = 0.75 (line 7 gave it already)", "\r\nModelUnit = 9 (none of its 5",
          "\r\nModelUnit = 2 (line 11 gave it already)", "\r\nSwapYZ = maybe (not a truth value)",
          "\r\nSwapYZ = 0 (line 14 gave it already)"})
        EXPECT_NE(dialogs[0].find(told), std::string::npos) << told << " in " << dialogs[0];
    // the first reading, before the model: the same winners
    const std::string file = dir_ + "/twice.cfg";
    test_support::WriteAll(file, JoinSettingsLines(lines));
    EXPECT_EQ(SettingsFileModelUnit(file), std::optional<TModelUnit>(muMeter));
    EXPECT_EQ(SettingsFileSwapYZ(file), std::optional<bool>(true));
}

// A view's field of view takes the "FOV" key's rule: 0 has no image plane
// (and once came from a view the model file's comments invented), so it is
// refused by its line, not taken by a second range of its own.
TEST_F(ModelSettingsFile, AViewsFieldOfViewTakesTheFieldOfViewsRule)
{
    Scenario(0);
    doc.Camera.FOV = 35;
    Win().Clear();
    LoadModelSettingsLines(doc,
                           {"Scene 1 Name = A", "Scene 1 Camera FOV = 0", "Scene 2 Name = B",
                            "Scene 2 Camera FOV = 0.005", "Scene 3 Camera FOV = 179"},
                           false, "\"x.cfg\"");
    ASSERT_EQ(doc.Scene.Scenes.size(), 3u);
    EXPECT_EQ(doc.Scene.Scenes[0].FOV, 35);
    EXPECT_EQ(doc.Scene.Scenes[1].FOV, 35);
    EXPECT_EQ(doc.Scene.Scenes[2].FOV, 179);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    for (const char* told : {"\r\nScene 1 Camera FOV = 0 (outside 0.01 to 179)",
                             "\r\nScene 2 Camera FOV = 0.005 (outside 0.01 to 179)"})
        EXPECT_NE(dialogs[0].find(told), std::string::npos) << told << " in " << dialogs[0];
}

// A key that is written but never read back (it follows from another)
// is still a line of the file: junk in it is told as any other's.
TEST_F(ModelSettingsFile, JunkInKeysNeverReadIsTold)
{
    Scenario(0);
    Win().Clear();
    LoadModelSettingsLines(
        doc,
        {"UseToneMapping = abc", "EnvironmentMapLoaded = maybe", "ShowWatermark = 7 7", "UseToneMapping = 0"},
        false, "\"x.cfg\"");
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    for (const char* told : {"\r\nUseToneMapping = abc (not a truth value)",
                             "\r\nEnvironmentMapLoaded = maybe (not a truth value)",
                             "\r\nShowWatermark = 7 7 (not a truth value)"})
        EXPECT_NE(dialogs[0].find(told), std::string::npos) << told << " in " << dialogs[0];
    EXPECT_EQ(dialogs[0].find("UseToneMapping = 0"), std::string::npos) << dialogs[0];
}

// A place, time zone or sun angle beyond the range the sun is computed in
// ("Latitude = 1e30" once gave a sun of no number) is refused by its line as
// any value outside its range: the sun stays where it was, and the user is
// told. A network job's copy, read on a slave where nothing is shown, is
// refused the same way.
TEST_F(ModelSettingsFile, PlacesAndSunAnglesBeyondTheirRangesAreRefusedByKey)
{
    struct Case
    {
        std::string line;
        std::function<double()> value;
    };
    const Case cases[] = {
        {"Latitude = 1e30", [&] { return doc.Sun.Latitude; }},
        {"Latitude = -90.5", [&] { return doc.Sun.Latitude; }},
        {"Longitude = 1e30", [&] { return doc.Sun.Longitude; }},
        {"Zone = -1e30", [&] { return double(doc.Sun.Zone); }},
        {"Zone = 14.5", [&] { return double(doc.Sun.Zone); }},
        // (the sun's angles then follow from the date and place again)
        {"SolarElevation = 1e300", nullptr},
        {"SolarAzimuth = -1e30", nullptr},
        {"Scene 1 Shadow = yr:2014 mt:6 dy:21 hr:12 mn:0 sc:0 dst:0 tz:1e30 lat:-1e30 lng:1e30",
         [&] { return double(doc.Scene.Scenes.at(0).Latitude); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Scenario(0);
        Win().Clear();
        const double before = c.value ? c.value() : 0;
        LoadModelSettingsLines(doc, {c.line}, false, "\"x.cfg\"");
        if (c.value) {
            EXPECT_EQ(c.value(), before);
        }
        EXPECT_TRUE(std::isfinite(doc.Sun.SolarAzimuth) && doc.Sun.SolarAzimuth >= 0 &&
                    doc.Sun.SolarAzimuth <= 360)
            << doc.Sun.SolarAzimuth;
        EXPECT_TRUE(std::isfinite(doc.Sun.SolarElevation) && doc.Sun.SolarElevation >= -90 &&
                    doc.Sun.SolarElevation <= 90)
            << doc.Sun.SolarElevation;
        const auto dialogs = Win().Snapshot().dialogs;
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_NE(dialogs[0].find("\r\n" + QuotedStart(c.line)), std::string::npos) << dialogs[0];
        Win().Clear();
        LoadModelSettingsLines(doc, Saved(), false, "test");
        if (c.value) {
            EXPECT_EQ(c.value(), before);
        }
        EXPECT_TRUE(Win().Snapshot().dialogs.empty());
    }

    Scenario(0);
    Win().Clear();
    const std::string job = dir_ + "/job.ini";
    test_support::WriteAll(job, "Latitude = 1e30\r\nZone = 1e30\r\nGamma = 1.5\r\n");
    NetworkState = nsSlave;
    LoadJobSettings(doc, job);
    NetworkState = nsNone;
    EXPECT_EQ(doc.Sun.Latitude, 40.25);
    EXPECT_EQ(doc.Sun.Zone, 5.5f);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_TRUE(std::isfinite(doc.Sun.SolarAzimuth) && std::isfinite(doc.Sun.SolarElevation));
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
}

TEST_F(ModelSettingsFile, GrassDensityIsPerSquareFootInTheFileForEveryUnit)
{
    TScopedSeparators sep(".", "");
    const struct
    {
        TModelUnit unit;
        float perSquareUnit; // 10 blades per square foot
    } cases[] = {
        {muInch, 10.0f / 144}, {muFeet, 10}, {muCentimeter, 10 / 929.0304f}, {muMeter, 10 / 0.09290304f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        Scenario(0);
        doc.ModelUnit = c.unit;
        LoadModelSettingsLines(
            doc, {"[MATERIAL=BEGIN]", "Name = Wood", "IsGrass = -1", "BladesPerSqFt = 10", "[MATERIAL=END]"},
            false, "test");
        ASSERT_TRUE(Mat("Wood").GrassSettings);
        EXPECT_NEAR(Mat("Wood").GrassSettings->BladesPerSqFt, c.perSquareUnit, c.perSquareUnit * 1e-5f);
        const TLines l = Saved();
        const auto at = std::find_if(
            l.begin(), l.end(), [](const std::string& s) { return s.rfind("BladesPerSqFt = ", 0) == 0; });
        ASSERT_NE(at, l.end());
        EXPECT_NEAR(test_support::CNumber(at->substr(16)), 10, 1e-4);
    }
    doc.ModelUnit = muInch;
}

// An eye beyond the range a camera can stand in is refused by its line, as
// every value outside its range: the camera and the view stay where they were.
TEST_F(ModelSettingsFile, CameraEyeBeyondTheRangeIsRefusedByItsLine)
{
    TScene& scene = doc.Scene;
    Scenario(0);
    Win().Clear();
    const TVec3 eye = doc.Camera.CameraOrigin, viewEye = scene.Scenes.at(0).CameraOrigin;
    const std::string far = "1" + std::string(21, '0'); // 1e21 inches
    const std::string origin = "CameraOrigin = x:" + far + " y:-" + far + "0 z:7";
    const std::string view = "Scene 1 Camera eye = x:5 y:" + far + " z:0";
    LoadModelSettingsLines(doc, {origin, view}, false, "test");
    EXPECT_EQ(doc.Camera.CameraOrigin, eye);
    ASSERT_FALSE(scene.Scenes.empty());
    EXPECT_EQ(scene.Scenes[0].CameraOrigin, viewEye);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u); // the user hears of both, with the lines as written
    EXPECT_NE(dialogs[0].find("\r\n" + origin + " (a part outside -1000000000 to 1000000000)"),
              std::string::npos)
        << dialogs[0];
    EXPECT_NE(dialogs[0].find("\r\n" + view + " ("), std::string::npos) << dialogs[0];
}

TEST_F(ModelSettingsFile, MaterialBlocks)
{
    const TLines lines = {
        "[MATERIAL=BEGIN]",    "Name = Missing",
        "Color = r:1 g:0 b:0", "Reflection = 0.9",
        "[MATERIAL=END]",      "Gamma = 1.7",
        "[MATERIAL=BEGIN]",    "[MATERIAL=END]", // empty: reading goes on
        "Exposure = 0.5",      "[material=begin]",
        "name = wood",         "Color = r:0.5 g:0.25 b:0",
        "EmitterPower = 48",   "IsGrass = -1",
        "BladeLengthMin = 24", "[MATERIAL=END]",
        "Contrast = 0.25",     "[MATERIAL=BEGIN]",
        "Name = Lamp",         "Shininess = 0.75", // not closed: to the end of the file
    };
    doc.ModelUnit = muFeet;
    LoadModelSettingsLines(doc, lines, false, "test");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f);
    EXPECT_FLOAT_EQ(doc.Settings.Exposure.load(), 0.5f);
    EXPECT_FLOAT_EQ(doc.Settings.Contrast.load(), 0.25f);
    TMaterial& wood = Mat("Wood");
    EXPECT_TRUE(wood.Changed);
    EXPECT_FLOAT_EQ(wood.Color.y, 0.25f);
    EXPECT_FLOAT_EQ(wood.TrueColor.y, 0.25f);
    EXPECT_FALSE(wood.Emitting);
    EXPECT_TRUE(wood.NeedsRetint); // a new colour for a textured material
    EXPECT_FLOAT_EQ(wood.EmitterPower, 2.0f);
    ASSERT_TRUE(wood.GrassSettings);
    EXPECT_FLOAT_EQ(wood.GrassSettings->BladeLengthMin, 2.0f); // 24 inches in feet
    EXPECT_FLOAT_EQ(Mat("Lamp").Shininess, 0.75f);
    EXPECT_FLOAT_EQ(Mat("Lamp").Reflection, 0.0f); // the missing material's block changed nobody

    // a colour that moves by less than 0.0001, or an emitter's, needs no retint
    LoadModelSettingsLines(doc,
                           {"[MATERIAL=BEGIN]", "Name = Wood", "Color = r:0.50005 g:0.25 b:0",
                            "[MATERIAL=END]", "[MATERIAL=BEGIN]", "Name = Lamp", "Emitting = -1",
                            "Color = r:0 g:1 b:0", "[MATERIAL=END]"},
                           false, "test");
    EXPECT_FALSE(wood.NeedsRetint);
    EXPECT_FALSE(Mat("Lamp").NeedsRetint);
    EXPECT_FLOAT_EQ(Mat("Lamp").TrueColor.y, 1.0f);
    Mat("Lamp").Emitting = false;

    // "Except material settings": the blocks are passed over
    Mat("Lamp").Shininess = 0;
    LoadModelSettingsLines(doc, lines, false, "test", nullptr, skipMaterials);
    EXPECT_FLOAT_EQ(Mat("Lamp").Shininess, 0.0f);
    EXPECT_FLOAT_EQ(doc.Settings.Contrast.load(), 0.25f);

    // only the material settings: the blocks, and the values every load resets
    doc.Settings.Gamma = 2.2f;
    doc.Settings.FasterShadows = true;
    doc.Settings.PathAmbOcc = 1;
    LoadModelSettingsLines(doc, lines, true, "test");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 2.2f);
    EXPECT_FLOAT_EQ(Mat("Lamp").Shininess, 0.75f);
    EXPECT_FALSE(doc.Settings.FasterShadows);
    EXPECT_EQ(doc.Settings.PathAmbOcc, 0);
}

TEST_F(ModelSettingsFile, SkipMaskLeavesItsGroupsAlone)
{
    const TLines lines = {
        "CameraOrigin = x:1 y:2 z:3", "Scene 1 Name = New", "ViewWidth = 123",     "ViewHeight = 45",
        "SectionCuts = -1",           "WindowLeft = 7",     "WindowMaximized = -1"};
    struct Case
    {
        int32_t bit;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {skipCamera, [&] { return doc.Camera.CameraOrigin.x == 100; }},
        {skipScenes, [&] { return doc.Scene.Scenes.size() == 2 && doc.Scene.Scenes[0].Name == "View 0"; }},
        {skipViewport, [&] { return doc.Camera.ViewWidth == 320 && doc.Camera.ViewHeight == 200; }},
        {skipSectionCuts, [&] { return !doc.Camera.SectionCuts; }},
        {skipWindow,
         [] { return HeadlessFileUi().geometry.Left == 50 && !HeadlessFileUi().geometry.Maximized; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        Scenario(0);
        SetCamera(doc, TVec3{100, 0, 0, 0}, doc.Camera.CameraDirection);
        doc.Camera.SectionCuts = false;
        LoadModelSettingsLines(doc, lines, false, "test", nullptr, c.bit);
        EXPECT_TRUE(c.kept());
        // and without the bit the group is read
        Scenario(0);
        SetCamera(doc, TVec3{100, 0, 0, 0}, doc.Camera.CameraDirection);
        doc.Camera.SectionCuts = false;
        LoadModelSettingsLines(doc, lines, false, "test");
        EXPECT_FALSE(c.kept());
    }
}

// One bad line costs only its own key: for each value line of a full
// settings file (settings, views and material blocks) and each value that
// cannot be taken, every other line reads back as saved, the bad line's own
// setting keeps the value it had, and the user is told that line once. Once
// "MaxPathDepth = 9.0" ended the reading there and the next save lost the
// rest of the file; "Gamma = abc" and "Latitude = NaN" were read as 0.
TEST_F(ModelSettingsFile, OneBadLineCostsOnlyItsOwnKey)
{
    TScopedSeparators sep(".", "");
    Scenario(1);
    const TLines file = Saved();
    // other values everywhere, with as many views
    const auto other = [this] {
        Scenario(2);
        doc.Scene.Scenes.push_back(doc.Scene.Scenes.back());
    };
    other();
    const TLines kept = Saved();
    ASSERT_EQ(kept.size(), file.size());
    const char* const bad[] = {"abc", "NaN", "inf", "-1e99", "1e99", "", "1.5"};
    size_t cases = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        const size_t eq = file[i].find(" = ");
        if (eq == std::string::npos) continue;
        const std::string value = file[i].substr(eq + 3);
        float number = 0;
        const bool numeric = ParseDecimalFloat(value, '.', ',', number) || value.rfind("r:", 0) == 0 ||
                             value.rfind("x:", 0) == 0 || value.rfind("yr:", 0) == 0;
        if (!numeric) continue; // names, paths and the lighting text take any text
        // keys that are written but not read (the year is always 2014)
        bool unread = false;
        for (const char* key : {"EnvironmentMapLoaded =", "ShowWatermark =", "UseToneMapping =", "Year ="})
            unread = unread || file[i].rfind(key, 0) == 0;
        if (unread) continue;
        // the keys of whole numbers, which refuse a fraction
        bool wholeNumber = false;
        for (const char* key : {"ModelUnit",    "Month",           "Day",           "Hour",
                                "Minute",       "Second",          "AutoHideLevel", "PathAmbOcc",
                                "MaxPathDepth", "RecLeft",         "RecTop",        "RecRight",
                                "RecBottom",    "WindowTop",       "WindowLeft",    "WindowWidth",
                                "WindowHeight", "ViewWidth",       "ViewHeight",    "GrassRandomSeed",
                                "FramesPerSec", "SamplesPerFrame", "VideoQuality",  "EmitterBeamKind",
                                "EmittingFace", "BladeLengthRnd",  "Sections"})
            wholeNumber = wholeNumber || file[i].rfind(std::string(key) + " = ", 0) == 0;
        const bool view = file[i].rfind("Scene ", 0) == 0;
        for (const char* b : bad) {
            const bool refused = std::string(b) != "1.5" || wholeNumber;
            if (!refused) continue; // a value taken may move what follows from it
            TLines lines = file;
            lines[i] = file[i].substr(0, eq + 3) + b;
            other();
            Win().Clear();
            LoadModelSettingsLines(doc, lines, false, "\"x.cfg\"");
            const TLines after = Saved();
            SCOPED_TRACE(lines[i]);
            ASSERT_EQ(after.size(), file.size());
            for (size_t j = 0; j < file.size(); ++j) {
                // (the unit kept holds the density in another unit's singles)
                if (file[i].rfind("ModelUnit", 0) == 0 && file[j].rfind("BladesPerSqFt", 0) == 0) continue;
                if (j != i) {
                    EXPECT_EQ(after[j], file[j]);
                }
            }
            ++cases;
            const auto dialogs = Win().Snapshot().dialogs;
            const bool held = !dialogs.empty() && dialogs[0].find(" was held to ") != std::string::npos;
            // (the sun's angles follow from the date and place the file gives)
            // (and two keys set one setting: the other line sets it; "Color" sets the true colour too)
            bool derived = file[i].rfind("Solar", 0) == 0 || file[i].rfind("SunPosition", 0) == 0 ||
                           file[i].rfind("SunDirection", 0) == 0;
            // (grass lengths are held in the model unit, which the file sets, and written in inches)
            for (const char* key : {"BladeLength", "BaseWidth", "BladesPerSqFt"})
                derived = derived || file[i].rfind(key, 0) == 0;
            // (the camera is set from its origin and direction together)
            for (const char* key : {"AnimMinSamples", "SamplesPerFrame", "EnvMapRotation",
                                    "EnvMapFollowCamera", "CameraOrigin", "CameraDirection", "TrueColor"})
                derived = derived || file[i].rfind(key, 0) == 0;
            if (!view && !held && !derived) {
                EXPECT_EQ(after[i], kept[i]);
            }
            // A view's line that does not fit its pattern is passed over; the
            // view keeps what it was made with.
            if (view && dialogs.empty()) continue;
            ASSERT_EQ(dialogs.size(), 1u);
            // a place or sun angle that a double holds is held to its range instead, and said so
            if (dialogs[0].find(" was held to ") != std::string::npos) continue;
            // the line as written, and why it was refused
            const std::string told = "These lines of \"x.cfg\" could not be read; their settings keep the "
                                     "values they had:\r\n" +
                                     lines[i].substr(0, eq + 2 + (std::string(b).empty() ? 0 : 1)) + b + " (";
            EXPECT_TRUE(dialogs[0].starts_with(told) && dialogs[0].ends_with(")")) << dialogs[0];
        }
    }
    EXPECT_GT(cases, 500u);

    // several bad lines: one message names them all, in file order
    TLines lines = file;
    std::vector<std::string> badLines;
    for (std::string& l : lines)
        for (const char* key :
             {"MaxPathDepth = ", "PathAmbOcc = ", "Month = ", "Gamma = ", "Latitude = ", "SkyIntensity = "})
            if (l.rfind(key, 0) == 0) {
                l = key + std::string(key[0] == 'M' && key[1] == 'a' ? "9.0"
                                      : key[0] == 'P'                ? "1.5"
                                      : key[1] == 'o'                ? "1e99"
                                      : key[0] == 'G'                ? "abc"
                                      : key[0] == 'L'                ? "NaN"
                                                                     : "inf");
                badLines.push_back(l);
            }
    ASSERT_EQ(badLines.size(), 6u);
    other();
    Win().Clear();
    LoadModelSettingsLines(doc, lines, false, "\"x.cfg\"");
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    std::string expected =
        "These lines of \"x.cfg\" could not be read; their settings keep the values they had:";
    for (const std::string& l : badLines)
        expected += "\r\n" + l + " (";
    size_t at = 0;
    for (size_t k = 0; k <= badLines.size(); ++k) {
        const size_t next = expected.find(" (", at);
        const std::string piece =
            expected.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_NE(dialogs[0].find(piece), std::string::npos) << piece << " in " << dialogs[0];
        if (next == std::string::npos) break;
        at = next + 2;
    }
    const TLines after = Saved();
    size_t differing = 0;
    for (size_t j = 0; j < file.size(); ++j)
        differing += after[j] != file[j];
    EXPECT_EQ(differing, badLines.size());

    // a network slave shows nothing and reads on
    Win().Clear();
    NetworkState = nsSlave;
    doc.Settings.Gamma = 2.2f;
    LoadModelSettingsLines(doc, {"MaxPathDepth = x", "Gamma = 1.5"}, false, "test");
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    NetworkState = nsNone;
}

// Every line of the file is read or told with the others: a key no setting
// has ("Gamma2"), a line without "=", a key no material field has, a block
// for a material the model lacks, an end with no block open; a NUL inside a
// line is shown as its code, so the lines after it are told too; blank
// lines say nothing, and the lines a render's own settings add are read
// by their own rule. A file saved as UTF-16 (either order, with its mark or
// without) is read as it was written. Once all of these were passed over
// unsaid, and a UTF-16 file read as nothing.
TEST_F(ModelSettingsFile, EveryLineIsReadOrToldAndUtf16IsRead)
{
    doc.Settings.Gamma = 2.2f;
    WriteFile(std::string("Gamma2 = 5\r\n\r\nGamma = 1.5\r\nno equals\r\nExposure = 0") + '\0' +
              "x\r\nBrightness = abc\r\nRenderedModel = C:\\m.skp\r\nRenderTime = 12\r\nRenderTime = 1.5\r\n"
              "[MATERIAL=BEGIN]\r\nName = Wood\r\nShinyness = 3\r\nShininess = 2\r\n"
              "[MATERIAL=END]\r\n[MATERIAL=BEGIN]\r\nName = Marble\r\nShininess = 4\r\n"
              "[MATERIAL=END]\r\n[MATERIAL=END]\r\n");
    LoadModelSettings(doc, MainState.SettingsFileName, false);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_FLOAT_EQ(Mat("Wood").Shininess, 2.0f);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0],
              "These lines of \"" + MainState.SettingsFileName +
                  "\" could not be read; their settings keep the values they had:\r\n"
                  "Gamma2 = 5 (no setting of the file)\r\n"
                  "no equals (no \"key = value\")\r\n"
                  "Exposure = 0\\x00x (not a number)\r\n"
                  "Brightness = abc (not a number)\r\n"
                  "RenderTime = 1.5 (not a whole number)\r\n"
                  "Shinyness = 3 (no field of a material)\r\n"
                  "Name = Marble (the model has no material of that name; its block is passed over)\r\n"
                  "[MATERIAL=END] (no material block is open)");

    for (const bool big : {false, true})
        for (const bool mark : {true, false}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (mark ? " with" : " without") + " its mark");
            Win().Clear();
            doc.Settings.Gamma = 2.2f;
            std::string bytes = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
            for (const char c : std::string("Gamma = 0,75\r\nExposure = 0.5\r\n"))
                bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
            WriteFile(bytes);
            LoadModelSettings(doc, MainState.SettingsFileName, false);
            EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 0.75f);
            EXPECT_FLOAT_EQ(doc.Settings.Exposure.load(), 0.5f);
            EXPECT_TRUE(Win().Snapshot().dialogs.empty());
        }
}

// A settings line longer than any the program writes (a damaged file, a
// line of megabytes) is refused unread and quoted by its start only; the
// lines around it are read.
TEST_F(ModelSettingsFile, AnOverlongLineIsRefusedByItsStart)
{
    doc.Settings.Gamma = 2.2f;
    doc.Settings.Exposure = 0;
    WriteFile("Gamma = 1.5\r\nFogColor = r:0.5 g:" + std::string(2 << 20, '5') +
              " b:0\r\nExposure = 0.5\r\n");
    LoadModelSettings(doc, MainState.SettingsFileName, false);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_FLOAT_EQ(doc.Settings.Exposure.load(), 0.5f);
    const auto dialogs = Win().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_LT(dialogs[0].size(), 400u) << dialogs[0].substr(0, 400);
    EXPECT_NE(dialogs[0].find("FogColor = r:0.5 g:555"), std::string::npos);
    EXPECT_NE(dialogs[0].find("... (a line of more than 65536 characters)"), std::string::npos) << dialogs[0];
}

// The views of a file in any order: "Scene 2" before "Scene 1" keeps both,
// and a view's camera lines before its name line are not made again from
// the current view. Once the name line of view 1 emptied the list and made
// its view again.
TEST_F(ModelSettingsFile, ViewLinesInAnyOrderKeepEveryView)
{
    Scenario(0);
    LoadModelSettingsLines(doc,
                           {"Scene 2 Name = Second", "Scene 2 Camera FOV = 61",
                            "Scene 1 Camera eye = x:1 y:2 z:3", "Scene 1 Camera FOV = 51",
                            "Scene 1 Name = First", "Scene 2 Camera XRay = 4"},
                           false, "test");
    const auto& views = doc.Scene.Scenes;
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].Name, "First");
    EXPECT_EQ(views[0].CameraOrigin, (TVec3{1, 2, 3, 0}));
    EXPECT_FLOAT_EQ(views[0].FOV, 51);
    EXPECT_EQ(views[1].Name, "Second");
    EXPECT_FLOAT_EQ(views[1].FOV, 61);
    EXPECT_EQ(views[1].AutoHideLevel, 4);
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
}

// A view's number that fits the line's pattern but is no number ("1..5",
// "-", "1e") is refused as every other key's is: the view keeps what it
// had, the line is told, and the reading goes on. Once such a field of view,
// eye, direction or place read as 0.
TEST_F(ModelSettingsFile, ViewNumbersThatAreNoNumbersAreRefusedByKey)
{
    const std::string shadow = "Scene 1 Shadow = yr:2014 mt:4 dy:5 hr:6 mn:7 sc:0 dst:0 ";
    const std::string place = "tz:1 lat:2 lng:3";
    const std::vector<std::string> bad = {
        "Scene 1 Camera FOV = 1..5",           "Scene 1 Camera FOV = -",
        "Scene 1 Camera eye = x:1..2 y:0 z:0", "Scene 1 Camera eye = x:1 y:e z:0",
        "Scene 1 Camera dir = x:0 y:- z:1",    shadow + "tz:1..0 lat:2 lng:3",
        shadow + "tz:1 lat:- lng:3",           shadow + "tz:1 lat:2 lng:1e",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        Scenario(0);
        doc.Settings.Gamma = 2.2f;
        Win().Clear();
        LoadModelSettingsLines(doc,
                               {"Scene 1 Name = First", "Scene 1 Camera FOV = 40",
                                "Scene 1 Camera eye = x:1 y:2 z:3", "Scene 1 Camera dir = x:0 y:1 z:0",
                                shadow + place, line, "Gamma = 1.5"},
                               false, "\"x.cfg\"");
        ASSERT_EQ(doc.Scene.Scenes.size(), 1u);
        const TSkpScene& view = doc.Scene.Scenes[0];
        EXPECT_FLOAT_EQ(view.FOV, 40.0f);
        EXPECT_EQ(view.CameraOrigin, (TVec3{1, 2, 3, 0}));
        EXPECT_EQ(view.CameraDirection, (TVec3{0, 1, 0, 0}));
        EXPECT_FLOAT_EQ(view.Zone, 1.0f);
        EXPECT_FLOAT_EQ(view.Latitude, 2.0f);
        EXPECT_FLOAT_EQ(view.Longitude, 3.0f);
        EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
        const auto dialogs = Win().Snapshot().dialogs;
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(dialogs[0].starts_with(
            "These lines of \"x.cfg\" could not be read; their settings keep the values they had:\r\n" +
            line + " ("))
            << dialogs[0];
    }
    // the numbers of a view read as written, with blanks after the labels too
    Scenario(0);
    Win().Clear();
    LoadModelSettingsLines(doc, {"Scene 1 Camera eye = x: 1,5 y: -2 z: 3e1", "Scene 1 Camera FOV = 42,5"},
                           false, "test");
    EXPECT_EQ(doc.Scene.Scenes[0].CameraOrigin, (TVec3{1.5f, -2, 30, 0}));
    EXPECT_FLOAT_EQ(doc.Scene.Scenes[0].FOV, 42.5f);
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
}

TEST_F(ModelSettingsFile, MissingPicturesAreReportedOnceAndTheRestApplies)
{
    TScene& scene = doc.Scene;
    LoadModelSettingsLines(doc,
                           {"EnvironmentMapFileName = " + dir_ + "/gone.hdr",
                            "WatermarkFileName = " + dir_ + "/gone.png", "Gamma = 1.9", "[MATERIAL=BEGIN]",
                            "Name = Wood", "Shininess = 0.5", "[MATERIAL=END]"},
                           false, "test");
    ASSERT_EQ(Win().Snapshot().dialogs.size(), 1u);
    const std::string box = Win().Snapshot().dialogs[0];
    EXPECT_NE(box.find("gone.hdr"), std::string::npos);
    EXPECT_NE(box.find("gone.png"), std::string::npos);
    EXPECT_FALSE(doc.Settings.ShowWatermark);
    EXPECT_FALSE(scene.Environment.Loaded);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.9f);
    EXPECT_FLOAT_EQ(Mat("Wood").Shininess, 0.5f);
    // a picture that is there is loaded
    TXKTSingleImage pic(4, 2);
    pic.SaveToFile(dir_ + "/sky.png");
    Win().Clear();
    LoadModelSettingsLines(doc, {"EnvironmentMapFileName = " + dir_ + "/sky.png"}, false, "test");
    EXPECT_TRUE(Win().Snapshot().dialogs.empty());
    EXPECT_TRUE(scene.Environment.Loaded);
    EXPECT_EQ(scene.Environment.Map.Width(), 4);
}

// An environment map or a background picture that the settings name and
// that is too large for the memory is refused by its header with its
// reason, and the rest of the file applies. Once a raw TGA of 16000 x 16000
// was read whole and then refused with no reason.
TEST_F(ModelSettingsFile, APictureTooLargeIsRefusedWithItsReason)
{
    namespace fs = std::filesystem;
    const std::string tga = dir_ + "/big.tga";
    std::ofstream(tga, std::ios::binary)
        << std::string{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0x80), 0x3E, char(0x80), 0x3E, 24, 0};
    fs::resize_file(tga, 18 + uint64_t(16000) * 16000 * 3);
    SetAvailableMemoryProvider([] { return int64_t(512) << 20; });
    LoadModelSettingsLines(
        doc, {"EnvironmentMapFileName = " + tga, "WatermarkFileName = " + tga, "Gamma = 1.7"}, false, "test");
    SetAvailableMemoryProvider(nullptr);
    ASSERT_EQ(Win().Snapshot().dialogs.size(), 1u);
    const std::string box = Win().Snapshot().dialogs[0];
    const std::string why =
        "\r\nImage is too large for the memory this machine can give (16000 x 16000 takes about ";
    EXPECT_NE(box.find("Unable to load...\r\n" + tga + why), std::string::npos) << box;
    EXPECT_NE(box.rfind("Unable to load...\r\n" + tga + why), box.find("Unable to load...\r\n" + tga + why))
        << "both pictures are told with their reason: " << box;
    EXPECT_FALSE(doc.Scene.Environment.Loaded);
    EXPECT_FALSE(doc.Settings.ShowWatermark);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f);
}

TEST_F(ModelSettingsFile, JobSettingsTakePicturesOnlyInsideTheJobFolder)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/job/textures");
    TXKTSingleImage pic(4, 2);
    pic.SaveToFile(dir_ + "/job/textures/bg.png");
    pic.SaveToFile(dir_ + "/outside.png");
    const std::string job = dir_ + "/job/model.ini";
    struct Case
    {
        std::string name;
        bool taken;
    };
    for (const Case& c : {Case{"textures/bg.png", true}, Case{dir_ + "/job/textures/bg.png", true},
                          Case{"../outside.png", false}, Case{dir_ + "/outside.png", false},
                          Case{"textures/../../outside.png", false}}) {
        Win().Clear();
        test_support::WriteAll(job, "WatermarkFileName = " + c.name + "\r\n");
        LoadJobSettings(doc, job);
        EXPECT_EQ(doc.Settings.ShowWatermark, c.taken) << c.name;
        if (c.taken) {
            EXPECT_TRUE(PathBelow(fs::canonical(dir_ + "/job").string(), doc.Settings.WatermarkFileName))
                << c.name;
        }
    }
    // outside a job the file's own paths stand
    LoadModelSettingsLines(doc, {"WatermarkFileName = " + dir_ + "/outside.png"}, false, "test");
    EXPECT_TRUE(doc.Settings.ShowWatermark);
}

TEST_F(ModelSettingsFile, SaveAndLoadActions)
{
    // no settings file: nothing happens
    MainState.SettingsFileName.clear();
    EXPECT_TRUE(acSaveSettingsExecute(doc));
    // a failed save is said and keeps the settings marked as changed
    MainState.SettingsFileName = dir_ + "/no/such/folder/model.cfg";
    doc.State.SettingsChanged = false;
    HeadlessMainForm().hintText.clear();
    EXPECT_FALSE(acSaveSettingsExecute(doc));
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(Win().Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(HeadlessMainForm().hintText, "");
    // written with CR LF, the previous file replaced whole; the hint line
    // says where
    MainState.SettingsFileName = dir_ + "/model.cfg";
    doc.Settings.Gamma = 1.25f;
    EXPECT_TRUE(acSaveSettingsExecute(doc));
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(HeadlessMainForm().hintText, "Model settings saved to \"" + dir_ + "/model.cfg\".");
    const auto bytes = test_support::ReadBack(MainState.SettingsFileName, 1 << 20);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("ModelUnit = 0\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nGamma = 1.25\r\n"), std::string::npos);

    // "Load settings from...": the file, the options, the load under a pause
    std::ofstream(dir_ + "/other.cfg") << "Gamma = 1.75\r\nScene 1 Name = Left\r\n";
    int rebuilt = 0;
    test_support::ScriptWorkerSteps().rebuildSceneMenu = [&] { ++rebuilt; };
    auto& ui = HeadlessFileUi();
    ui.loadSettingsAnswer = dir_ + "/other.cfg";
    ui.optionsAnswer.Choice = TLoadSettingOptions::LoadNothing;
    acLoadSettingsFromExecute(doc);
    EXPECT_EQ(ui.Last("loadSettings")->folder, dir_ + "/");
    EXPECT_EQ(ui.Last("loadSettings")->fileName, "model.cfg");
    EXPECT_EQ(MainState.SettingsFileName, dir_ + "/other.cfg"); // from now on saved there
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.25f);
    ui.optionsAnswer.Choice = TLoadSettingOptions::LoadAll;
    ui.optionsAnswer.NoScenes = true;
    RunState.RenderActive = true;
    acLoadSettingsFromExecute(doc);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.75f);
    EXPECT_TRUE(doc.Scene.Scenes.empty()); // scenes were left out
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_GE(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(rebuilt, 1);
    // what that load left out binds no later load
    LoadModelSettings(doc, MainState.SettingsFileName, false);
    ASSERT_EQ(doc.Scene.Scenes.size(), 1u);
    EXPECT_EQ(doc.Scene.Scenes[0].Name, "Left");
    test_support::ResetWorkerSteps();
}

// "Load settings from..." of the settings of another model (its name and
// folder say whose: they are kept beside their model, under its name) asks
// first, as another model's render data does: No loads nothing and keeps the
// file in use; the open model's own and a file of no model ask nothing.
TEST_F(ModelSettingsFile, AnotherModelsSettingsAskBeforeTheyLoad)
{
    const std::string open = dir_ + "/house.cmz", other = dir_ + "/barn.cmz";
    std::ofstream(open) << "[Candelorix v4.00+]\r\n";
    std::ofstream(other) << "[Candelorix v4.00+]\r\n";
    for (const char* name : {"house.cfg", "barn.cfg", "loose.cfg"})
        std::ofstream(dir_ + "/" + name) << "Gamma = 1.5\r\n";
    MainState.ModelFileName = open;
    MainState.SettingsFileName = dir_ + "/house.cfg";
    auto& ui = HeadlessFileUi();
    ui.optionsAnswer.Choice = TLoadSettingOptions::LoadAll;
    const std::string question = "These settings were saved for the model \"" + other +
                                 "\", not for the open model \"" + open + "\".\r\n\r\nLoad settings anyway?";
    struct Case
    {
        const char* file;
        TModalResult answer;
        std::vector<std::string> asked;
        bool loads;
    } cases[] = {
        {"barn.cfg", mrNo, {question}, false},
        {"barn.cfg", mrYes, {question}, true},
        {"house.cfg", mrNo, {}, true},
        {"loose.cfg", mrNo, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.answer == mrYes ? " yes" : " no"));
        MainState.SettingsFileName = dir_ + "/house.cfg";
        doc.Settings.Gamma = 2.2f;
        Win().Clear();
        Win().SetDialogResult(c.answer);
        ui.loadSettingsAnswer = dir_ + "/" + c.file;
        acLoadSettingsFromExecute(doc);
        EXPECT_EQ(Win().Snapshot().dialogs, c.asked);
        EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), c.loads ? 1.5f : 2.2f);
        EXPECT_EQ(MainState.SettingsFileName, c.loads ? dir_ + "/" + c.file : dir_ + "/house.cfg");
    }
    MainState.ModelFileName.clear();
}

// "Save Model Settings" failed at each of its file operations in turn (and
// with the disk filling up): the earlier file stays byte for byte with
// nothing beside it, the user is told what failed and that it was kept, and
// the settings stay marked as changed.
TEST_F(ModelSettingsFile, SaveFailsAtEveryStepWithTheEarlierFileKept)
{
    const std::string work = dir_ + "/work";
    std::filesystem::create_directories(work);
    MainState.SettingsFileName = work + "/model.cfg";
    Scenario(1);
    const auto reset = [&] { test_support::WriteAll(MainState.SettingsFileName, "Gamma = 1.5\r\n"); };
    reset();
    const auto before = test_support::FolderSnapshot(work);
    bool saved = false;
    test_support::ForEachFailingStep(
        work, reset,
        [&] {
            Win().Clear();
            doc.State.SettingsChanged = true;
            saved = acSaveSettingsExecute(doc);
        },
        [&](const test_support::TFailedStep& step) {
            if (saved) {
                EXPECT_TRUE(step.FailedCleanUp());
                EXPECT_NE(test_support::ReadAll(MainState.SettingsFileName).find("ModelUnit = "),
                          std::string::npos);
                return;
            }
            EXPECT_EQ(test_support::FolderSnapshot(work), before);
            EXPECT_TRUE(doc.State.SettingsChanged.load());
            ASSERT_EQ(Win().Snapshot().dialogs.size(), 1u);
            const std::string box = Win().Snapshot().dialogs[0];
            EXPECT_EQ(box.rfind("Cannot save \"" + MainState.SettingsFileName + "\": ", 0), 0u) << box;
            EXPECT_NE(box.find("The earlier file was kept as it was."), std::string::npos) << box;
        });
}

// The settings file stays as the user made it: saved through a link, the
// link's target gets the settings; its mode is kept; a read-only file is
// refused with a word instead of replaced.
TEST_F(ModelSettingsFile, SaveKeepsLinksModesAndReadOnlyFiles)
{
    namespace fs = std::filesystem;
    test_support::WriteAll(dir_ + "/kept/model.cfg", "Gamma = 1.5\r\n");
    ::chmod((dir_ + "/kept/model.cfg").c_str(), 0600);
    MainState.SettingsFileName = dir_ + "/model.cfg";
    fs::remove(MainState.SettingsFileName);
    fs::create_symlink("kept/model.cfg", MainState.SettingsFileName);
    doc.Settings.Gamma = 1.25f;
    EXPECT_TRUE(acSaveSettingsExecute(doc));
    EXPECT_TRUE(fs::is_symlink(MainState.SettingsFileName));
    EXPECT_NE(test_support::ReadAll(dir_ + "/kept/model.cfg").find("Gamma = 1.25"), std::string::npos);
    EXPECT_EQ(fs::status(dir_ + "/kept/model.cfg").permissions(), fs::perms(0600));

    ::chmod((dir_ + "/kept/model.cfg").c_str(), 0444);
    const std::string earlier = test_support::ReadAll(dir_ + "/kept/model.cfg");
    doc.Settings.Gamma = 2.5f;
    Win().Clear();
    EXPECT_FALSE(acSaveSettingsExecute(doc));
    EXPECT_EQ(test_support::ReadAll(dir_ + "/kept/model.cfg"), earlier);
    EXPECT_EQ(fs::status(dir_ + "/kept/model.cfg").permissions(), fs::perms(0444));
    EXPECT_EQ(Win().Snapshot().dialogs,
              std::vector<std::string>{"Cannot save \"" + MainState.SettingsFileName +
                                       "\": it is read-only. The earlier file was kept as it was."});
}

// The size rule is the window's: reading a file into a document leaves it,
// whichever document it is; loading settings onto the shown model keeps the
// size the file gives (the rule becomes "Set Viewport...").
TEST_F(ModelSettingsFile, OnlyTheShownModelsLoadKeepsTheSizeItReads)
{
    std::ofstream(MainState.SettingsFileName) << "Gamma = 1.6\r\nViewWidth = 320\r\n";
    const std::string noSize = dir_ + "/nosize.cfg";
    std::ofstream(noSize) << "Gamma = 1.6\r\n";
    ASSERT_TRUE(doc.Shown);
    std::unique_ptr<TDocument> other = MakeDocument();
    ASSERT_FALSE(other->Shown);
    const struct
    {
        const char* what;
        std::function<void()> load;
        bool keepsSize;
    } cases[] = {
        {"the reader, shown document", [&] { LoadModelSettings(doc, MainState.SettingsFileName, false); },
         false},
        {"the reader, another document",
         [&] { LoadModelSettings(*other, MainState.SettingsFileName, false); }, false},
        {"the reader over lines", [&] { LoadModelSettingsLines(doc, {"ViewWidth = 320"}, false, "lines"); },
         false},
        {"a job's file", [&] { LoadJobSettings(*other, MainState.SettingsFileName); }, false},
        {"onto the model, another document",
         [&] { LoadSettingsOntoModel(*other, MainState.SettingsFileName, false); }, false},
        {"onto the model, no file",
         [&] { LoadSettingsOntoModel(doc, MainState.SettingsFileName + ".missing", false); }, false},
        {"onto the model, no size in the file", [&] { LoadSettingsOntoModel(doc, noSize, false); }, false},
        {"onto the shown model", [&] { LoadSettingsOntoModel(doc, MainState.SettingsFileName, false); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SizeRule = srAutoSize;
        HeadlessMainForm().sizeRule = srAutoSize;
        c.load();
        EXPECT_EQ(SizeRule, c.keepsSize ? srSetViewport : srAutoSize);
        EXPECT_EQ(HeadlessMainForm().sizeRule, SizeRule); // the menu ticks what holds
    }
}

TEST_F(ModelSettingsFile, ObjModelUnitQuestion)
{
    auto& ui = HeadlessFileUi();
    RegWriteInteger("ModelUnitOBJ", 7); // from elsewhere: the first unit
    doc.ModelUnit = muInch;
    ui.modelUnitAnswer = 3;
    EXPECT_TRUE(AskObjModelUnit(doc));
    EXPECT_EQ(ui.Last("modelUnit")->selected, 0);
    EXPECT_EQ(doc.ModelUnit.load(), muCentimeter);
    EXPECT_EQ(RegReadInteger("ModelUnitOBJ", -1), 3);
    ui.modelUnitAnswer.reset();
    EXPECT_TRUE(AskObjModelUnit(doc));
    EXPECT_EQ(ui.Last("modelUnit")->selected, 3); // the last choice comes first
    ui.modelUnitCancels = true;
    doc.ModelUnit = muFeet;
    EXPECT_FALSE(AskObjModelUnit(doc));
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
}

TEST_F(ModelSettingsFile, ClosePromptSavesChangedSettings)
{
    // as the window installs it
    struct TSettingsFileSaver : ISettingsSaver
    {
        explicit TSettingsFileSaver(TDocument& saved) : doc(saved) {}
        void SaveModelSettings() override { acSaveSettingsExecute(doc); }
        TDocument& doc;
    } saver(doc);
    InstallSettingsSaver(&saver);
    doc.State.SettingsChanged = true;
    Win().SetDialogResult(mrCancel);
    EXPECT_FALSE(SaveChangedSettingsPrompt(doc));
    Win().SetDialogResult(mrNo);
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    EXPECT_FALSE(std::filesystem::exists(MainState.SettingsFileName));
    Win().SetDialogResult(mrYes);
    EXPECT_TRUE(SaveChangedSettingsPrompt(doc));
    EXPECT_TRUE(std::filesystem::exists(MainState.SettingsFileName));
    EXPECT_EQ(Win().Snapshot().dialogs[0], "Your model settings have changed. Save now?");
    MainState.SettingsFileName = dir_ + "/missing/model.cfg";
    doc.State.SettingsChanged = true;
    EXPECT_FALSE(SaveChangedSettingsPrompt(doc)); // the failed save keeps the window open
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    InstallSettingsSaver(nullptr);
}

// ---------------------------------------------------------------- every key, read back

using test_support::Bits;
const auto H = test_support::HardFloat;

// A setting, every bit of it: a vector, an atomic value or any number.
template <class T> std::string Value(const T& v)
{
    if constexpr (std::is_same_v<T, TVec3>)
        return Bits(v);
    else if constexpr (requires { v.load(); })
        return Value(v.load());
    else
        return Bits(double(v));
}

struct TKeyRow
{
    const char* key;                  // as the writer writes it ("Scene Name" for "Scene n Name")
    std::function<void()> set;        // gives the setting a value of its own (in table order)
    std::function<std::string()> get; // the setting, every bit of it
};

// Every value the writer writes reads back equal after a save, under either
// decimal separator and in every model unit; and the program's own output
// read and written again gives the same bytes.
TEST_F(ModelSettingsFile, EveryKeyReadsBackEqualInEveryUnitAndSeparator)
{
    namespace fs = std::filesystem;
    TXKTSingleImage(8, 4).SaveToFile(dir_ + "/env.png");
    TXKTSingleImage(40, 20).SaveToFile(dir_ + "/back.png");
    TXKTSingleImage(16, 16).SaveToFile(dir_ + "/oak.png");
    TXKTSingleImage(16, 16).SaveToFile(dir_ + "/oak_n.png");
    TModelUnit unit = muInch;
    auto both = [this](auto&& f) {
        for (const char* name : {"Wood", "Lamp"})
            f(Mat(name));
    };
    auto bothGet = [&](auto&& f) {
        std::string s;
        both([&](TMaterial& m) { s += m.Name + ": " + f(m) + "; "; });
        return s;
    };
#define CX_ROW(key, var, value)                                                                              \
    TKeyRow                                                                                                  \
    {                                                                                                        \
        key, [&] { var = value; }, [&] { return Value(var); }                                                \
    }
#define CX_MROW(key, field, value)                                                                           \
    TKeyRow                                                                                                  \
    {                                                                                                        \
        key, [&] { both([&](TMaterial& m) { m.field = value; }); },                                          \
            [&] { return bothGet([](TMaterial& m) { return Value(m.field); }); }                             \
    }
#define CX_MVEC(key, field, value)                                                                           \
    TKeyRow                                                                                                  \
    {                                                                                                        \
        key, [&] { both([&](TMaterial& m) { m.field = value; }); },                                          \
            [&] { return bothGet([](TMaterial& m) { return Bits(m.field); }); }                              \
    }
#define CX_WROW(key, field, value)                                                                           \
    TKeyRow                                                                                                  \
    {                                                                                                        \
        key, [&] { Mat("Wood").field = value; }, [&] { return Value(Mat("Wood").field); }                    \
    }
#define CX_GROW(key, field, value)                                                                           \
    TKeyRow                                                                                                  \
    {                                                                                                        \
        key, [&] { Mat("Wood").GrassSettings->field = value; },                                              \
            [&] { return Value(Mat("Wood").GrassSettings->field); }                                          \
    }
    const std::vector<TKeyRow> rows = {
        {"ModelUnit", [&] { doc.ModelUnit = unit; }, [&] { return Value(doc.ModelUnit.load()); }},
        {"EnvironmentMapFileName",
         [&] {
             LoadModelSettingsLines(doc, {"EnvironmentMapFileName = " + dir_ + "/env.png"}, false, "set");
         },
         [&] { return doc.Scene.Environment.FileName; }},
        {"EnvironmentMapLoaded", [] {}, [&] { return Value(doc.Scene.Environment.Loaded); }},
        CX_ROW("EnvironmentMapFollowCamera", doc.Scene.Environment.FollowCamera, true),
        CX_ROW("EnvironmentMapRotation", doc.Scene.Environment.Rotation, H(0)),
        CX_ROW("EnvMapRotation", doc.Scene.Environment.Rotation, H(0)),
        CX_ROW("EnvironmentMapGammaCorrected", doc.Scene.Environment.GammaCorrected, false),
        CX_ROW("EnvironmentMapIsSkydome", doc.Scene.Environment.IsSkydome, true),
        CX_ROW("EnvironmentMapType", doc.Scene.Environment.Type, 2),
        {"WatermarkFileName",
         [&] { LoadModelSettingsLines(doc, {"WatermarkFileName = " + dir_ + "/back.png"}, false, "set"); },
         [&] { return doc.Settings.WatermarkFileName; }},
        {"ShowWatermark", [] {}, [&] { return Value(doc.Settings.ShowWatermark); }},
        CX_ROW("WatermarkProp", doc.Settings.WatermarkProp, 2),
        CX_ROW("Latitude", doc.Sun.Latitude, 51.4779123456),
        CX_ROW("Longitude", doc.Sun.Longitude, -0.0014723),
        // the sun's positions of one year serve all: the year is read as 2014
        CX_ROW("Year", doc.Sun.Year, 2014),
        CX_ROW("Month", doc.Sun.Month, 11),
        CX_ROW("Day", doc.Sun.Day, 29),
        CX_ROW("Hour", doc.Sun.Hour, 17),
        CX_ROW("Minute", doc.Sun.Minute, 59),
        CX_ROW("Second", doc.Sun.Second, 58),
        CX_ROW("PM", doc.Sun.PM, true),
        CX_ROW("Zone", doc.Sun.Zone, -9.5f),
        CX_ROW("DST", doc.Sun.DST, true),
        CX_ROW("SolarAzimuth", doc.Sun.SolarAzimuth, 123.456789012),
        CX_ROW("SolarElevation", doc.Sun.SolarElevation, double(H(2))),
        CX_ROW("AutoHideLevel", doc.Settings.AutoHideLevel, 7),
        CX_ROW("Stereo", doc.Settings.Stereo, true),
        CX_ROW("PhotonTraceMode", doc.Settings.PhotonTraceMode, true),
        CX_ROW("FullSpectrum", doc.Settings.FullSpectrum, true),
        {"Lighting",
         [&] {
             doc.Settings.IlluminationFlags = IllumSun | IllumPortals | IllumAmb;
             doc.Settings.AmbientMode = 1;
             doc.Settings.DirectIllumination = true;
         },
         [&] {
             return Value(doc.Settings.IlluminationFlags) + Value(doc.Settings.AmbientMode) +
                    Value(doc.Settings.DirectIllumination);
         }},
        CX_ROW("TrueShadows", doc.Settings.TrueShadows, false),
        CX_ROW("FasterShadows", doc.Settings.FasterShadows, true),
        CX_ROW("FakeShadows", doc.Settings.FakeShadows, true),
        CX_ROW("UseTextures", doc.Settings.UseTextures, false),
        CX_ROW("AllColorsAsWhite", doc.Settings.AllColorsAsWhite, true),
        CX_ROW("PathAmbOcc", doc.Settings.PathAmbOcc, 1),
        CX_ROW("PathFakeShadows", doc.Settings.PathFakeShadows, true),
        CX_ROW("ShadowPT", doc.Settings.ShadowPT, false),
        CX_ROW("UsePhysicalSky", doc.Settings.UsePhysicalSky, false),
        CX_ROW("SkyTurbidity", doc.Settings.SkyTurbidity, H(12)),
        CX_ROW("SectionCuts", doc.Camera.SectionCuts, true),
        CX_ROW("2PP", doc.Camera.TwoPointPerspective, true),
        CX_ROW("ParallelProjection", doc.Camera.ParallelProjection, true),
        CX_ROW("RenderTransparentBackground", doc.Settings.RenderTransparentBackground, true),
        CX_ROW("MaxPathDepth", doc.Settings.MaxPathDepth, 11),
        CX_ROW("Gamma", doc.Settings.Gamma, H(1)),
        {"Intensity",
         [&] {
             doc.Settings.Intensity = -H(0);
             doc.Settings.IntensityMult = 1.0f / (1.0f - doc.Settings.Intensity / 10.0f);
         },
         [&] { return Value(doc.Settings.Intensity) + Value(doc.Settings.IntensityMult); }},
        CX_ROW("Exposure", doc.Settings.Exposure, H(3)),
        CX_ROW("Brightness", doc.Settings.Brightness, H(2)),
        CX_ROW("Contrast", doc.Settings.Contrast, -H(6)),
        CX_ROW("Saturation", doc.Settings.Saturation, H(6)),
        CX_ROW("PhotonRadiusMult", doc.Settings.PhotonRadiusMult, H(7)),
        CX_ROW("AnimMinSamples", doc.Settings.SamplesPerFrame, 13),
        CX_ROW("SamplesPerFrame", doc.Settings.SamplesPerFrame, 13),
        // nothing sets it: written as it is, not read
        CX_ROW("UseToneMapping", doc.Settings.UseToneMapping, false),
        CX_ROW("NoGround", doc.Settings.NoGround, true),
        CX_ROW("GroundColor", doc.Settings.GroundColor, (TVec3{H(0), H(1), H(2), 0})),
        CX_ROW("HorizonColor", doc.Settings.HorizonColor, (TVec3{H(3), H(10), H(5), 0})),
        CX_ROW("HorizonDiffuseColor", doc.Settings.HorizonDiffuseColor, (TVec3{H(6), H(10), H(13), 0})),
        CX_ROW("SkyColor", doc.Settings.SkyColor, (TVec3{H(9), H(1), H(2), 0})),
        CX_ROW("SkyDiffuseColor", doc.Settings.SkyDiffuseColor, (TVec3{H(13), H(2), H(1), 0})),
        CX_ROW("SunColor", doc.Settings.SunColor, (TVec3{H(10), H(1), H(13), 0})),
        CX_ROW("EnvMapIntensity", doc.Settings.EnvMapIntensity, H(12)),
        CX_ROW("EnvMapFollowCamera", doc.Scene.Environment.FollowCamera, true),
        CX_ROW("SkyIntensity", doc.Settings.SkyIntensity, H(12)),
        CX_ROW("SunIntensity", doc.Settings.SunIntensity, H(13)),
        CX_ROW("FogEnabled", doc.Settings.FogEnabled, true),
        CX_ROW("FogColor", doc.Settings.FogColor, (TVec3{H(2), H(10), H(1), 0})),
        CX_ROW("FogStartDist", doc.Settings.FogStartDist, H(7)),
        CX_ROW("FogEndDist", doc.Settings.FogEndDist, H(4)),
        CX_ROW("FogDensity", doc.Settings.FogDensity, H(3)),
        CX_ROW("SwapYZ", doc.Settings.SwapYZ, true),
        {"FOV",
         [&] {
             doc.Camera.FOV = H(11);
             ApplyFieldOfView(doc.Camera);
         },
         [&] { return Value(doc.Camera.FOV) + Value(doc.Camera.FocalDistance); }},
        CX_ROW("EnableDOF", doc.Camera.EnableDOF, true),
        CX_ROW("FocusDistance", doc.Camera.FocusDistance, H(14)),
        CX_ROW("ApertureSize", doc.Camera.ApertureSize, H(5)),
        {"CameraOrigin",
         [&] {
             SetCamera(doc, TVec3{H(0), -H(4), H(7), 0}, doc.Camera.CameraDirection);
         },
         [&] { return Bits(doc.Camera.CameraOrigin); }},
        {"CameraDirection",
         [&] {
             SetCamera(doc, doc.Camera.CameraOrigin, TVec3{H(11), -H(12), H(1), 0});
         },
         [&] { return Bits(doc.Camera.CameraDirection); }},
        CX_ROW("DistanceBetweenEyes", doc.Camera.DistanceBetweenEyes, H(12)),
        CX_ROW("AmbientIntMult", doc.Settings.AmbientIntMult, H(6)),
        CX_ROW("RenderSelection", doc.Settings.RenderSelection, true),
        CX_ROW("RecLeft", doc.Settings.RecLeft, 11),
        CX_ROW("RecTop", doc.Settings.RecTop, 12),
        CX_ROW("RecRight", doc.Settings.RecRight, 213),
        CX_ROW("RecBottom", doc.Settings.RecBottom, 114),
        CX_ROW("WindowTop", HeadlessFileUi().geometry.Top, 33),
        CX_ROW("WindowLeft", HeadlessFileUi().geometry.Left, 44),
        CX_ROW("WindowWidth", HeadlessFileUi().geometry.Width, 1055),
        CX_ROW("WindowHeight", HeadlessFileUi().geometry.Height, 766),
        CX_ROW("WindowMaximized", HeadlessFileUi().geometry.Maximized, false),
        {"ViewWidth", [&] { SetRenderSize(doc, 333, doc.Camera.ViewHeight); },
         [&] { return Value(doc.Camera.ViewWidth); }},
        {"ViewHeight", [&] { SetRenderSize(doc, doc.Camera.ViewWidth, 222); },
         [&] { return Value(doc.Camera.ViewHeight); }},
        // set after the view size, whose change re-centres the picture
        CX_ROW("WatermarkOffsetX", doc.Settings.WatermarkOffsetX, 37),
        CX_ROW("WatermarkOffsetY", doc.Settings.WatermarkOffsetY, -21),
        CX_ROW("GrassRandomSeed", doc.GrassRandomSeed, 4000000000u),
        CX_ROW("FramesPerSec", doc.Settings.FramesPerSec, 29),
        CX_ROW("VideoQuality", doc.Settings.VideoQuality, 77),
        CX_ROW("ArcMult", doc.Scene.ArcMult, H(4)),
        CX_ROW("SceneTransitionTime", doc.Scene.SceneTransitionTime, H(9)),
        CX_ROW("SceneDelayTime", doc.Scene.SceneDelayTime, H(10)),
        CX_ROW("SceneLinearPaths", doc.Scene.SceneLinearPaths, true),

        // the views: the year and second of a view are read as 2014 and 0
        {"Scene Name", [&] { doc.Scene.Scenes[0].Name = "Front door"; },
         [&] { return doc.Scene.Scenes[0].Name + doc.Scene.Scenes[1].Name; }},
        {"Scene Camera eye",
         [&] {
             doc.Scene.Scenes[1].CameraOrigin = TVec3{H(0), H(3), -H(7), 0};
         },
         [&] { return Bits(doc.Scene.Scenes[0].CameraOrigin) + Bits(doc.Scene.Scenes[1].CameraOrigin); }},
        {"Scene Camera dir",
         [&] {
             doc.Scene.Scenes[1].CameraDirection = TVec3{H(1), -H(11), H(9), 0};
         },
         [&] {
             return Bits(doc.Scene.Scenes[0].CameraDirection) + Bits(doc.Scene.Scenes[1].CameraDirection);
         }},
        {"Scene Camera FOV", [&] { doc.Scene.Scenes[1].FOV = H(12); },
         [&] { return Value(doc.Scene.Scenes[0].FOV) + Value(doc.Scene.Scenes[1].FOV); }},
        {"Scene Camera XRay", [&] { doc.Scene.Scenes[1].AutoHideLevel = 5; },
         [&] { return Value(doc.Scene.Scenes[0].AutoHideLevel) + Value(doc.Scene.Scenes[1].AutoHideLevel); }},
        {"Scene Camera UseSectionCuts", [&] { doc.Scene.Scenes[1].SectionCuts = true; },
         [&] { return Value(doc.Scene.Scenes[0].SectionCuts) + Value(doc.Scene.Scenes[1].SectionCuts); }},
        {"Scene Shadow",
         [&] {
             TSkpScene& s = doc.Scene.Scenes[1];
             s.Month = 12;
             s.Day = 31;
             s.Hour = 23;
             s.Minute = 1;
             s.DST = 1;
             s.Zone = 5.75f;
             s.Latitude = -33.8688197f;
             s.Longitude = H(2);
         },
         [&] {
             std::string t;
             for (const TSkpScene& s : doc.Scene.Scenes)
                 t += Value(s.Year) + Value(s.Month) + Value(s.Day) + Value(s.Hour) + Value(s.Minute) +
                      Value(s.Second) + Value(s.DST) + Value(s.Zone) + Value(s.Latitude) +
                      Value(s.Longitude) + Value(s.SunOn) + "|";
             return t;
         }},

        // the materials changed in the renderer
        {"Name", [] {}, [&] { return bothGet([](TMaterial& m) { return m.Name + Value(m.Changed); }); }},
        {"RecreateUV", [&] { both([](TMaterial& m) { m.UVsRecreated = m.Name == "Lamp"; }); },
         [&] { return bothGet([](TMaterial& m) { return Value(m.UVsRecreated); }); }},
        CX_MROW("EmitterEnabled", EmitterEnabled, m.Name == "Wood"),
        CX_MROW("Emitting", Emitting, m.Name == "Lamp"),
        CX_MROW("LowPower", LowPower, true),
        CX_MROW("EmitterBrightness", EmitterBrightness, H(7)),
        {"ProjAngle", [&] { both([](TMaterial& m) { SetBeamAngle(m, H(11)); }); },
         [&] {
             return bothGet([](TMaterial& m) {
                 return Value(m.ProjAngle) + Value(m.ProjConeFactor) + Value(m.ProjConeFactorInv) +
                        Value(m.ProjHalfAngleRatio) + Value(m.ProjHalfAngleRatioInv);
             });
         }},
        CX_MROW("EmitterPower", EmitterPower, H(12)),
        CX_MROW("EmitterBeamKind", EmitterBeamKind, 3),
        CX_MROW("EmittingFace", EmittingFace, 2),
        CX_MROW("EnvMapPower", EnvMapPower, H(4)),
        CX_MROW("IsEnv", IsEnv, true),
        CX_MROW("IsBgnd", IsBgnd, true),
        CX_MROW("Transparency", Transparency, H(10)),
        CX_MROW("IsPortal", IsPortal, m.Name == "Lamp"),
        CX_MVEC("Color", Color, (TVec3{H(0), H(1), H(2), 0})),
        CX_MVEC("TrueColor", TrueColor, (TVec3{H(10), H(1), H(13), 0})),
        CX_MVEC("DiffusedColor", DiffusedColor, (TVec3{H(3), H(13), H(1), 0})),
        CX_MROW("Reflection", Reflection, H(13)),
        CX_MROW("Refraction", Refraction, H(5)),
        CX_MROW("Shininess", Shininess, H(9)),
        CX_MROW("AdditiveShininess", AdditiveShininess, true),
        CX_MROW("Glossiness", Glossiness, H(2)),
        CX_MROW("BumpLevel", BumpLevel, -H(12)),
        {"IsGrass", [] {},
         [&] { return bothGet([](TMaterial& m) { return Value(m.IsGrass) + Value(!!m.GrassSettings); }); }},
        CX_GROW("BladeLengthRnd", BladeLengthRnd, 2),
        CX_GROW("BladeLengthMin", BladeLengthMin, H(0)),
        CX_GROW("BladeLengthMax", BladeLengthMax, H(7)),
        CX_GROW("BaseWidthMin", BaseWidthMin, H(3)),
        CX_GROW("BaseWidthMax", BaseWidthMax, H(14)),
        CX_GROW("TiltMin", TiltMin, -H(11)),
        CX_GROW("TiltMax", TiltMax, H(11)),
        CX_GROW("GravityMinX", GravityMinX, -H(0)),
        CX_GROW("GravityMaxX", GravityMaxX, H(1)),
        CX_GROW("GravityMinY", GravityMinY, -H(2)),
        CX_GROW("GravityMaxY", GravityMaxY, H(3)),
        CX_GROW("GravityMinZ", GravityMinZ, -H(12)),
        CX_GROW("GravityMaxZ", GravityMaxZ, H(11)),
        CX_GROW("TipCutOff", TipCutOff, H(13)),
        CX_GROW("Sections", Sections, 11),
        CX_GROW("BladesPerSqFt", BladesPerSqFt, H(4)),
        CX_GROW("GravityPull", GravityPull, true),
        {"TextureFileName",
         [&] {
             std::string error;
             ASSERT_TRUE(
                 LoadTexture(doc.Scene, doc.Session().Control, Mat("Wood"), dir_ + "/oak.png", error, false))
                 << error;
         },
         [&] { return Mat("Wood").TextureFileName; }},
        CX_WROW("TexturePosX", TexturePosX, 0.004f), // closer to the last one than a texel
        CX_WROW("TexturePosY", TexturePosY, -H(3)),
        CX_WROW("TextureRotation", TextureRotation, H(11)),
        CX_WROW("TextureWidthMult", TextureWidthMult, H(5)),
        CX_WROW("TextureHeightMult", TextureHeightMult, 1.0004f),
        {"NormalFileName",
         [&] {
             std::string error;
             ASSERT_TRUE(LoadNormalMap(doc.Scene, doc.Session().Control, Mat("Wood"), dir_ + "/oak_n.png",
                                       error, false))
                 << error;
         },
         [&] { return Mat("Wood").NormalFileName; }},
        CX_WROW("IsNormalMap", IsNormalMap, false),
    };
#undef CX_ROW
#undef CX_MROW
#undef CX_MVEC
#undef CX_GROW
#undef CX_WROW

    // Another model's settings, opened afresh: no texture or normal map yet.
    auto elsewhere = [&] {
        Scenario(3);
        both([](TMaterial& m) {
            m.TextureFileName.clear();
            m.TextureImage = nullptr;
            m.TextureIndex = -1;
            m.HasTexture = false;
            m.NormalFileName.clear();
            m.NormalMapImage = nullptr;
            m.NormalMapIndex = -1;
            m.TexturePosX = m.TexturePosY = m.TextureRotation = 0;
            m.TextureWidthMult = m.TextureHeightMult = 1;
        });
    };
    auto values = [&] {
        std::vector<std::string> v;
        for (const TKeyRow& row : rows)
            v.push_back(row.get());
        return v;
    };
    for (const char* separator : {".", ","})
        for (TModelUnit u : {muInch, muFeet, muMillimeter, muCentimeter, muMeter}) {
            SCOPED_TRACE(std::string("separator ") + separator + ", unit " + std::to_string(u));
            const char* other = separator[0] == '.' ? "," : ".";
            unit = u;
            std::string text;
            std::vector<std::string> expected;
            {
                TScopedSeparators sep(separator, "");
                Scenario(0);
                elsewhere();
                for (const TKeyRow& row : rows)
                    row.set();
                expected = values();
                text = JoinSettingsLines(Saved());
            }
            // every key the writer writes is in the table
            for (const std::string& line : SplitSettingsLines(text)) {
                std::string key = line.substr(0, line.find(" = "));
                if (key.rfind("Scene ", 0) == 0) key = "Scene " + key.substr(key.find(' ', 6) + 1);
                if (key == "[MATERIAL=BEGIN]" || key == "[MATERIAL=END]") continue;
                EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TKeyRow& r) {
                    return key == r.key;
                })) << key;
            }
            // read elsewhere, under the other separator
            TScopedSeparators sep(other, "");
            elsewhere();
            EXPECT_NE(values(), expected);
            Win().Clear();
            LoadModelSettingsLines(doc, SplitSettingsLines(text), false, "test");
            EXPECT_TRUE(Win().Snapshot().dialogs.empty());
            const std::vector<std::string> back = values();
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(back[i], expected[i]) << rows[i].key;

            // the program's own output, read and written again: the same bytes
            TScopedSeparators write(separator, "");
            const std::string again = JoinSettingsLines(Saved());
            EXPECT_EQ(again, text);
            elsewhere();
            LoadModelSettingsLines(doc, SplitSettingsLines(again), false, "test");
            EXPECT_EQ(JoinSettingsLines(Saved()), again);
        }
    doc.ModelUnit = muInch;
}

using test_support::BadValues;

// Every key of the table with every value of its type it cannot take, in
// the settings file, its material blocks and its views: the line is refused
// and told with why, and nothing else moves (what a read of the file
// without the line leaves).
TEST_F(ModelSettingsFile, EveryKeyRefusesWhatItsRowCannotTake)
{
    TScopedSeparators sep(".", "");
    auto readFrom = [&](const TLines& lines) {
        Scenario(1);
        Win().Clear();
        LoadModelSettingsLines(doc, lines, false, "\"x.cfg\"");
        return Saved();
    };
    size_t tried = 0;
    auto check = [&](const TLines& without, const TLines& with, const std::string& line) {
        SCOPED_TRACE(line);
        TLines expected = readFrom(without);
        TLines after = readFrom(with);
        // a file that names the sun's colour, even one refused, keeps the
        // sun where its lines put it rather than placing it at the end
        if (line.starts_with("SunColor"))
            for (TLines* l : {&expected, &after})
                std::erase_if(*l, [](const std::string& x) {
                    return x.starts_with("Solar") || x.starts_with("SunPosition") ||
                           x.starts_with("SunDirection");
                });
        EXPECT_EQ(after, expected);
        const auto dialogs = Win().Snapshot().dialogs;
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_NE(dialogs[0].find("could not be read; their settings keep the values they had:\r\n" +
                                  QuotedStart(TrimControls(line)) + " ("),
                  std::string::npos)
            << dialogs[0];
        ++tried;
    };
    for (const TSettingRow& row : SettingRows()) {
        if (row.flags & sfNotRead) continue;
        for (const std::string& v : BadValues(row.type, row.min, row.max, row.flags & sfNameSet)) {
            const std::string line = std::string(row.key) + " = " + v;
            check({}, {line}, line);
        }
    }
    for (const TMaterialRow& row : MaterialRows())
        for (const std::string& v : BadValues(row.type, row.min, row.max, false)) {
            const std::string line = std::string(row.key) + " = " + v;
            check({"[MATERIAL=BEGIN]", "Name = Wood", "[MATERIAL=END]"},
                  {"[MATERIAL=BEGIN]", "Name = Wood", line, "[MATERIAL=END]"}, line);
        }
    for (const TViewPartRow& part : ViewPartRows())
        for (const std::string& v : BadValues(part.type, part.min, part.max, false)) {
            const std::string line = "Scene 1 " + std::string(part.part) + " = " + v;
            check({}, {line}, line);
        }
    // each part of a view's date, time and place by the rule of its setting
    const std::string good[] = {"2014", "6", "21", "12", "0", "0", "0", "1", "51.5", "-0.1"};
    size_t k = 0;
    for (const TShadowPart& part : ShadowParts()) {
        const TSettingRow& row = SettingRow(part.settingKey);
        const bool truth = row.type == TSettingType::Truth;
        for (const std::string& v : BadValues(truth ? TSettingType::Whole : row.type, truth ? 0 : row.min,
                                              truth ? 1 : row.max, false)) {
            std::string line = "Scene 1 Shadow =";
            size_t j = 0;
            for (const TShadowPart& p : ShadowParts())
                line += " " + std::string(p.label) + ":" + (j++ == k ? v : good[j - 1]);
            check({}, {line}, line);
        }
        ++k;
    }
    // a view's number, a part no view has, a part given twice
    for (const std::string& line :
         {std::string("Scene 0 Name = Zero"), std::string("Scene -1 Name = Minus"),
          std::string("Scene 99999999999 Name = Far"), std::string("Scene x Name = X"),
          std::string("Scene 1 Camera Roll = 3"), std::string("Scene 1 = 3")})
        check({}, {line}, line);
    check({"Scene 1 Name = First"}, {"Scene 1 Name = First", "Scene 1 Name = Again"}, "Scene 1 Name = Again");
    EXPECT_GT(tried, 700u);
}

// The settings store's values that are model settings too, read at the
// window's first show with their rows' rules: a value of another type or
// outside the range is refused and told once in a run with why, the
// setting keeps its start value, and the value stays stored as the user
// left it (once the default took its place: the next start said nothing).
TEST_F(ModelSettingsFile, StoredSettingsRefuseWhatTheirRowsCannotTake)
{
    for (const std::string_view name : StoredSettingNames()) {
        const TSettingRow& row = StoredSettingRow(name);
        const double start = SettingNumber(*SettingStartValue(row));
        std::vector<std::function<void()>> writes = {[&] { RegWriteString(std::string(name), "abc"); }};
        if (row.type != TSettingType::Truth) {
            if (row.min > std::numeric_limits<int32_t>::min())
                writes.push_back([&] { RegWriteInteger(std::string(name), int32_t(row.min) - 1); });
            if (row.max < std::numeric_limits<int32_t>::max())
                writes.push_back([&] { RegWriteInteger(std::string(name), int32_t(row.max) + 1); });
        }
        for (const auto& write : writes) {
            SCOPED_TRACE(std::string(name));
            TakeSettingsStoreProblems();
            write();
            const std::string stored = test_support::ReadAll(RegistryFilePath());
            ReadStoredSetting(doc, name);
            TSettingsDocument parts = doc.SettingsParts();
            EXPECT_EQ(SettingNumber(row.get(parts)), start);
            const std::vector<std::string> told = TakeSettingsStoreProblems();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(told[0].starts_with("\"" + std::string(name) + "\"=")) << told[0];
            EXPECT_TRUE(told[0].ends_with(")")) << told[0];
            EXPECT_EQ(test_support::ReadAll(RegistryFilePath()), stored);
            ReadStoredSetting(doc, name);
            EXPECT_EQ(SettingNumber(row.get(parts)), start);
        }
    }
}

} // namespace
} // namespace cx

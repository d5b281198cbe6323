// Two open models side by side: a settings file's load and save, the value
// a pass takes and a render without a window each read and write the
// document they are given, and leave the other (the one shown, as the
// program's is) as it was.
#include "control/Document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "control/HeadlessWindow.h"
#include "control/ModelLoad.h"
#include "control/ModelSettings.h"
#include "control/PassValue.h"
#include "control/SunSky.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

using TSettingsLines = std::vector<std::string>;

TSettingsLines SettingsLinesOf(TDocument& doc)
{
    TSettingsLines lines;
    SaveModelSettings(doc, lines);
    return lines;
}

// What a document holds of the model beyond its settings file: the sun's
// angles and the camera's view geometry, which the file's lines set.
struct TDerived
{
    double azimuth, elevation;
    int32_t width, height;
    float aspect;
    TVec3 forward;

    explicit TDerived(const TDocument& d)
        : azimuth(d.Sun.SolarAzimuth), elevation(d.Sun.SolarElevation), width(d.Camera.ViewWidth),
          height(d.Camera.ViewHeight), aspect(d.Camera.ViewAspect), forward(d.Camera.CameraForward)
    {
    }
    bool operator==(const TDerived& o) const
    {
        return azimuth == o.azimuth && elevation == o.elevation && width == o.width && height == o.height &&
               aspect == o.aspect && forward == o.forward;
    }
};

class Documents : public test_support::TDocumentTest
{
  protected:
    void SetUp() override { InstallHeadlessApp(doc); }

    test_support::TProcessStateScope state_{doc};
};

TEST_F(Documents, EachPathReadsAndWritesOnlyTheDocumentItIsGiven)
{
    TDocument& program = doc;
    UpdateViewGeometry(program.Camera, 8, 6);
    const TSettingsLines programLines = SettingsLinesOf(program);
    const TDerived programDerived(program);
    const size_t programSums = program.Session().Film.AccumBuffer.size();

    // a model's settings, written from one document of its own ...
    const auto source = MakeDocument();
    source->Settings.SunIntensity = 0.5f;
    source->Settings.Gamma = 1.5f;
    source->Settings.MaxPathDepth = 3;
    source->Settings.IlluminationFlags = IllumSky | IllumSun;
    source->Sun.Latitude = -33.5;
    source->Sun.Hour = 9;
    source->Camera.FOV = 50.0f;
    ApplyFieldOfView(source->Camera);
    SetCameraPose(source->Camera, Vec3(10, 20, 30), Vec3(-10, 0, 0));
    UpdateViewGeometry(source->Camera, 6, 4);
    ComputeSunPosition(*source);
    UpdateSunSkyColors(*source);
    const TSettingsLines sourceLines = SettingsLinesOf(*source);
    ASSERT_NE(sourceLines, programLines);

    // ... and read into another, its sun worked out for it
    const auto other = MakeDocument();
    test_support::TTestFolder folder("cx-documents");
    const std::string file = folder / "model.cfg";
    WriteSettingsFile(file, sourceLines);
    LoadSettingsOntoModel(*other, file, false);
    EXPECT_EQ(SettingsLinesOf(*other), sourceLines) << "the file's lines came back from the document read";
    EXPECT_EQ(other->Camera.ViewWidth, 6);
    EXPECT_EQ(other->Camera.ViewHeight, 4);
    EXPECT_NE(other->Sun.SolarElevation, programDerived.elevation) << "its sun is computed for its place";
    EXPECT_EQ(SettingsLinesOf(program), programLines);
    EXPECT_TRUE(TDerived(program) == programDerived);

    // a pass over it takes its values, and one over the program's the program's
    const TPassInputs in = TakePassInputs(*other);
    EXPECT_EQ(in.Scene, &other->Scene);
    EXPECT_EQ(in.LightVertices, &other->Session().LightVertices);
    EXPECT_EQ(in.Settings.SunIntensity, 0.5f);
    EXPECT_EQ(in.Settings.MaxPathDepth, 3);
    EXPECT_EQ(in.Sun.Latitude, -33.5);
    EXPECT_EQ(in.Camera.FOV, other->Camera.FOV);
    EXPECT_EQ(in.Camera.CameraForward, other->Camera.CameraForward);
    EXPECT_EQ(in.Sky.Coefficients.SunUnit, other->SkyCoefficients.SunUnit);
    const TPassInputs programIn = TakePassInputs(program);
    EXPECT_EQ(programIn.Scene, &program.Scene);
    EXPECT_EQ(programIn.Settings.SunIntensity, program.Settings.SunIntensity);
    EXPECT_NE(programIn.Sky.Coefficients.SunUnit, in.Sky.Coefficients.SunUnit);

    // a render without a window renders into its film at its size
    const THeadlessRenderResult r = RenderPassesHeadless(*other, 5, 3, 1, 1, 7);
    EXPECT_EQ(r.pixels, 15u);
    EXPECT_EQ(other->Session().Film.AccumBuffer.size(), 15u);
    EXPECT_EQ(other->Camera.ViewWidth, 5);
    EXPECT_EQ(program.Session().Film.AccumBuffer.size(), programSums);
    EXPECT_EQ(SettingsLinesOf(program), programLines);
    EXPECT_TRUE(TDerived(program) == programDerived);
    EXPECT_EQ(&doc.Session(), &program.Session());
}

// What changed in a document, and how far its render got, is that
// document's: a camera move, a settings file and passes on a document of its
// own leave the program's state as it was, and the program's state steers no
// path over another document.
TEST_F(Documents, WhatChangesInADocumentIsItsOwn)
{
    TDocument& program = doc;
    program.State.Reset();
    const auto other = MakeDocument();

    // a camera move
    SetCameraPose(*other, Vec3(1, 2, 3), Vec3(-10, 20, 0));
    EXPECT_TRUE(other->State.CameraChanged);
    EXPECT_FALSE(program.State.CameraChanged)
        << "a move of another document's camera is no move of the program's";
    SetCameraPose(program, Vec3(1, 2, 3), Vec3(-10, 20, 0));
    EXPECT_TRUE(program.State.CameraChanged);
    other->State.CameraChanged = false;
    SetCameraPose(program, Vec3(4, 5, 6), Vec3(0, 0, 0));
    EXPECT_FALSE(other->State.CameraChanged);

    // a settings file's unit: each document's own model decides whether it
    // keeps its unit
    program.State.ModelUnitFixed = true;
    program.ModelUnit = muInch;
    other->ModelUnit = muInch;
    LoadModelSettingsLines(*other, {"ModelUnit = 4"}, false, "test");
    EXPECT_EQ(other->ModelUnit.load(), muMeter) << "no model of its own holds its unit";
    EXPECT_TRUE(program.State.ModelUnitFixed);
    program.State.ModelUnitFixed = false;
    other->State.ModelUnitFixed = true;
    other->ModelUnit = muInch;
    LoadModelSettingsLines(*other, {"ModelUnit = 4"}, false, "test");
    EXPECT_EQ(other->ModelUnit.load(), muInch) << "its OBJ model holds its unit";
    LoadModelSettingsLines(program, {"ModelUnit = 4"}, false, "test");
    EXPECT_EQ(program.ModelUnit.load(), muMeter);

    // passes: counted where they were drawn
    RenderPassesHeadless(*other, 4, 3, 2, 1, 7);
    EXPECT_EQ(other->State.PassCount.load(), 2);
    EXPECT_EQ(program.State.PassCount.load(), 0) << "another document's passes are not the program's";
}

} // namespace
} // namespace cx

// What the program takes of a model file beside its scene: the reader hands
// back the unit, the camera and the render-surface steps the file sets, and
// the program applies them (and tells the messages) once the reading is done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/ModelUnit.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;

namespace {

const char* const Face = "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0\n";

std::string Model(const std::string& comments)
{
    return "[Candelorix v4.00+]\n" + comments + Face +
           "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n!EOF\n";
}

struct ProgramModelLoad : test_support::TDocumentTest
{
    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder folder_{"cx-program-load"};
};

} // namespace

TEST_F(ProgramModelLoad, TakesTheUnitCameraAndViewStepsOfTheFile)
{
    const std::string path = folder_ / "house.cmz";
    test_support::WriteAll(path, Model("# File units = inches to meters\n# view width = 800\n"
                                       "# view height = 600\n# Camera FOV = 42.5\n"
                                       "# Camera eye = x:1 y:2 z:3\n# Camera dir = x:0 y:1 z:0\n"
                                       "# Export Resolution = 50\n"));
    doc.State.ZoomExtentsOnLoad = true;
    const TModelRead read = link::LoadModel(doc, path);
    ASSERT_EQ(read.Error, "");
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_FLOAT_EQ(doc.Camera.FOV, 42.5f);
    EXPECT_EQ(doc.Camera.CameraOrigin, read.Camera.View.Origin);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.y, 3); // the file's z is the scene's y
    EXPECT_EQ(doc.Camera.CameraDirection, (TVec3{0, 0, 0, 0}));
    EXPECT_FALSE(doc.State.ZoomExtentsOnLoad); // the file gave the camera
    const auto window = HeadlessMainWindow().Snapshot();
    EXPECT_EQ(window.softwareViewWidth, 800);
    EXPECT_EQ(window.softwareViewHeight, 600);
    EXPECT_EQ(window.releaseGLModelData, 1); // the preview let go of the model first
    EXPECT_EQ(window.unitsMenuEnabled, 1);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().viewSizes, std::vector<int32_t>{50});
    EXPECT_EQ(doc.Scene.ModelFile, path);
}

// The field of view alone moves the eye as the file's line moved it (a
// second line of it is refused: the first holds), and the camera stays to be
// zoomed to the model.
TEST_F(ProgramModelLoad, AFieldOfViewAloneMovesTheEyeAsTheLinesDid)
{
    const std::string path = folder_ / "fov.cmz";
    test_support::WriteAll(path, Model("# Camera FOV = 60\n# Camera FOV = 20\n"));
    doc.Camera.CameraOrigin = TVec3{10, 20, 30, 0};
    doc.Camera.CameraDirection = TVec3{15, 30, 0, 0};
    doc.State.ZoomExtentsOnLoad = true;
    const TModelRead read = link::LoadModel(doc, path);
    ASSERT_EQ(read.Error, "");
    EXPECT_FALSE(read.Camera.PlaceGiven);
    EXPECT_FLOAT_EQ(doc.Camera.FOV, 60);
    EXPECT_EQ(doc.Camera.CameraOrigin, read.Camera.View.Origin);
    EXPECT_NE(doc.Camera.CameraOrigin, (TVec3{10, 20, 30, 0}));
    EXPECT_TRUE(doc.State.ZoomExtentsOnLoad);
}

// A reading that fails takes nothing: the unit and the camera stay; its
// messages are told, its error is left to the caller.
TEST_F(ProgramModelLoad, AFailedReadingTakesNothingAndItsMessagesAreTold)
{
    const std::string path = folder_ / "cut.cmz";
    test_support::WriteAll(path, "[Candelorix v4.00+]\n# units = meters\n# Latitude = 1e300\n" +
                                     std::string(Face)); // no end line: the export did not finish
    doc.ModelUnit = muFeet;
    const TModelRead read = link::LoadModel(doc, path);
    EXPECT_NE(read.Error.find("ends early"), std::string::npos) << read.Error;
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
    const auto messages = HeadlessWorkerReports().Snapshot().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("# Latitude = 1e300"), std::string::npos) << messages[0];
}

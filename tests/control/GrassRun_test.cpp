// The worker's grass run: the scene plans and grows the grass, the program
// asks the user about a large field and tells what the run had to tell.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Grass.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/RecordingPorts.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "text/Decimal.h"

using namespace cx;

namespace {

// Stops the run when it first tells the scene's counts: once the old grass
// is gone.
class StopAtTheCounts : public THeadlessWorkerReports
{
  public:
    explicit StopAtTheCounts(TDocument& doc) : doc_(doc) {}

  protected:
    void DoSyncModelStats() override
    {
        THeadlessWorkerReports::DoSyncModelStats();
        doc_.Session().Control.StopRequested = true;
    }

  private:
    TDocument& doc_;
};

class GrassRun : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallObjMtlReader();
        // a 20 x 20 inch floor of two triangles in the material "lawn"
        const std::string path = folder_ / "floor.obj";
        test_support::WriteAll(path, "v 0 0 0\nv 0 0 20\nv 20 0 20\nv 20 0 0\nusemtl lawn\nf 1 2 3 4\n");
        ASSERT_EQ(LoadModel(doc, scene, doc.Session().Control, path).Error, "");
        ASSERT_EQ(scene.Triangles.Count(), 2);
        lawn_ = scene.Triangles[0].FrontMaterial;
        for (int32_t i = 0; i < 2; ++i)
            scene.Triangles[i].BackMaterial = scene.DefaultBackMaterial;
        lawn_->FaceArea = 400;
        CreateGrassSettings(*lawn_, doc.ModelUnit.load());
        *lawn_->GrassSettings = TGrassSettings{};
        lawn_->GrassSettings->Sections = 1;
        lawn_->GrassSettings->BladesPerSqFt = 0.05f; // 20 blades
    }
    int32_t Blades() const { return scene.Triangles.Count() - scene.ModelTriangleCount; }

    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder folder_{"cx-grass-run"};
    TScene& scene = doc.Scene;
    TMaterial* lawn_ = nullptr;
};

} // namespace

// A field of a million triangles is asked about first: No leaves the scene
// (and its ray-kernel scene) as it was; a silent run and a network slave
// ask nothing and grow it.
TEST_F(GrassRun, ALargeFieldIsAskedAboutUnlessSilentOrOnASlave)
{
    TScopedSeparators separators(".", ",");
    ASSERT_TRUE(link::RunGrassGenerator(doc, false));
    const int32_t before = scene.Triangles.Count();
    ASSERT_EQ(before, scene.ModelTriangleCount + 20);
    EXPECT_TRUE(HeadlessWorkerReports().Snapshot().questions.empty());

    lawn_->GrassSettings->BladesPerSqFt = 2500; // 1,000,000 blades of one triangle
    test_support::TRecordingRaySceneOwner owner(scene);
    InstallRaySceneOwner(&owner);
    HeadlessWorkerReports().SetAnswer(false);
    EXPECT_FALSE(link::RunGrassGenerator(doc, false));
    InstallRaySceneOwner(nullptr);
    EXPECT_EQ(scene.Triangles.Count(), before);
    EXPECT_TRUE(owner.seen.empty());
    EXPECT_EQ(
        HeadlessWorkerReports().Snapshot().questions,
        std::vector<std::string>{GrassQuestion(PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed))});

    // (the run is stopped once the old grass is gone: it went ahead)
    for (const bool slave : {false, true}) {
        SCOPED_TRACE(slave ? "slave" : "silent");
        StopAtTheCounts reports(doc);
        InstallWorkerReports(&reports);
        NetworkState = slave ? nsSlave : nsNone;
        EXPECT_TRUE(link::RunGrassGenerator(doc, !slave));
        NetworkState = nsNone;
        InstallWorkerReports(nullptr);
        EXPECT_TRUE(reports.Snapshot().questions.empty());
        EXPECT_EQ(reports.Snapshot().modelStatsUpdates, 1);
        EXPECT_EQ(Blades(), 0);
        EXPECT_FALSE(doc.Session().Control.StopRequested);
    }
}

// Grass beyond the memory the machine can give is refused, and said so
// before anything is asked; a stop asked for before the run does nothing.
TEST_F(GrassRun, RefusalsAreToldFirstAndAStopBeforeTheRunDoesNothing)
{
    SetAvailableMemoryProvider([] { return int64_t(1000); });
    HeadlessWorkerReports().SetAnswer(true);
    EXPECT_TRUE(link::RunGrassGenerator(doc, false));
    SetAvailableMemoryProvider(nullptr);
    const auto record = HeadlessWorkerReports().Snapshot();
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_NE(record.messages[0].find("\"lawn\""), std::string::npos) << record.messages[0];
    EXPECT_EQ(Blades(), 0);

    doc.Session().Control.StopRequested = true;
    EXPECT_FALSE(link::RunGrassGenerator(doc, false));
    EXPECT_EQ(Blades(), 0);
}

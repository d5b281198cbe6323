// The material an editor and its sub-frame edit: held while it is the one
// chosen, given up once the model's list no longer holds it as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "control/Document.h"
#include "editors/core/MaterialLists.h"
#include "scene/Material.h"
#include "scene/ProcessState.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// The material is handed to the scene's list, and the position the list returns is stored in
// ListIndex. The raw pointer stays usable while the list owns the material.
TMaterial* Add(TDocument& doc, const std::string& name)
{
    auto m = std::make_unique<TMaterial>(name);
    TMaterial* p = m.get();
    p->ListIndex = doc.Scene.Materials.Add(std::move(m));
    return p;
}

TEST(EditedMaterial, HeldWhileTheModelHoldsItAsChosen)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    struct Case
    {
        const char* what;
        std::function<void(TMaterial& chosen)> change;
        bool held;
    } cases[] = {
        {"nothing changed", [](TMaterial&) {}, true},
        {"a value edited", [](TMaterial& m) { m.Reflection = 0.5f; }, true},
        {"renamed: another material now", [](TMaterial& m) { m.Name = "Roof"; }, false},
        {"the model's materials gone", [&](TMaterial&) { doc.Scene.Materials.Clear(); }, false},
    };
    // ResetProcessState runs before each case, so every case starts from the same document state
    // before Floor and Wall are added.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ResetProcessState(doc, doc.Session().Control);
        Add(doc, "Floor");
        TMaterial* wall = Add(doc, "Wall");
        TEditedMaterial edited(doc);
        EXPECT_EQ(edited.Get(), nullptr); // none chosen
        edited.Set(wall);
        EXPECT_EQ(edited.Get(), wall);
        // Editing a value keeps the material chosen. Renaming it or clearing the model's list
        // makes Get return null, even though the same pointer was set.
        k.change(*wall);
        EXPECT_EQ(edited.Get(), k.held ? wall : nullptr);
        edited.Set(nullptr);
        EXPECT_EQ(edited.Get(), nullptr);
    }
    // The reset after the last case leaves no state of these cases behind.
    ResetProcessState(doc, doc.Session().Control);
}

TEST(EditedMaterial, AMaterialOfNoListIsNeverEdited)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    ResetProcessState(doc, doc.Session().Control);
    TMaterial loose("Loose");
    TEditedMaterial edited(doc);
    // The material was never added to doc.Scene.Materials, so Set does not take it and Get stays
    // null.
    edited.Set(&loose);
    EXPECT_EQ(edited.Get(), nullptr);
}

} // namespace
} // namespace cx

// The material an editor and its sub-frame edit: held while it is the one
// chosen, given up once the model's list no longer holds it as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "control/Document.h"
#include "editors/core/MaterialLists.h"
#include "scene/Material.h"
#include "scene/ProcessState.h"

namespace cx {
namespace {

TMaterial* Add(const std::string& name)
{
    auto m = std::make_unique<TMaterial>(name);
    TMaterial* p = m.get();
    p->ListIndex = ProgramDocument.Scene.Materials.Add(std::move(m));
    return p;
}

TEST(EditedMaterial, HeldWhileTheModelHoldsItAsChosen)
{
    struct Case
    {
        const char* what;
        std::function<void(TMaterial& chosen)> change;
        bool held;
    } cases[] = {
        {"nothing changed", [](TMaterial&) {}, true},
        {"a value edited", [](TMaterial& m) { m.Reflection = 0.5f; }, true},
        {"renamed: another material now", [](TMaterial& m) { m.Name = "Roof"; }, false},
        {"the model's materials gone", [](TMaterial&) { ProgramDocument.Scene.Materials.Clear(); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ResetProcessState(ProgramDocument, ProgramDocument.Session().Control);
        Add("Floor");
        TMaterial* wall = Add("Wall");
        TEditedMaterial edited(ProgramDocument);
        EXPECT_EQ(edited.Get(), nullptr); // none chosen
        edited.Set(wall);
        EXPECT_EQ(edited.Get(), wall);
        k.change(*wall);
        EXPECT_EQ(edited.Get(), k.held ? wall : nullptr);
        edited.Set(nullptr);
        EXPECT_EQ(edited.Get(), nullptr);
    }
    ResetProcessState(ProgramDocument, ProgramDocument.Session().Control);
}

TEST(EditedMaterial, AMaterialOfNoListIsNeverEdited)
{
    ResetProcessState(ProgramDocument, ProgramDocument.Session().Control);
    TMaterial loose("Loose");
    TEditedMaterial edited(ProgramDocument);
    edited.Set(&loose);
    EXPECT_EQ(edited.Get(), nullptr);
}

} // namespace
} // namespace cx

#pragma once
// The program's worker steps with the ones a test scripts put in their place.

#include <functional>

#include "control/Worker.h"

namespace cx::test_support {

class TScriptedWorkerSteps : public TWorkerSteps
{
  public:
    std::function<bool(bool silent)> runGrassGenerator;
    std::function<void()> rebuildSceneMenu;
    std::function<void(TWorker code)> beforeStep;

    bool RunGrassGenerator(TDocument& doc, bool silent) override
    {
        return runGrassGenerator ? runGrassGenerator(silent) : TWorkerSteps::RunGrassGenerator(doc, silent);
    }
    void RebuildSceneMenu(TDocument& doc) override
    {
        if (rebuildSceneMenu)
            rebuildSceneMenu();
        else
            TWorkerSteps::RebuildSceneMenu(doc);
    }
    void BeforeStep(TWorker code) override
    {
        if (beforeStep) beforeStep(code);
    }
};

// The process's scripted steps, installed.
inline TScriptedWorkerSteps& ScriptWorkerSteps()
{
    static TScriptedWorkerSteps steps;
    InstallWorkerSteps(&steps);
    return steps;
}

// The program's own steps again, the scripts dropped.
inline void ResetWorkerSteps()
{
    ScriptWorkerSteps() = TScriptedWorkerSteps();
    InstallWorkerSteps(nullptr);
}

} // namespace cx::test_support

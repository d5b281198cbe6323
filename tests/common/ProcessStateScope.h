#pragma once
// A test's hold on the process-wide state: it starts the test from the start
// values (ResetProcessState: the settings, the run state, the test's
// document with its scene and session, the engine's derived data, the state
// of every library linked in) and, at its end, frees the engine's ray-kernel
// scene (which may point into a scene of the test's own) and gives the
// shared structs back the values they had before, so a test that turns a
// setting on cannot leave it on for the next one in the same process. It
// holds a pass control of its own for the tests that run without the
// document's session (the scene's readers poll it); the document's session's
// control is reset with the document.

#include "runstate/PassControl.h"
#include "scene/Document.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"
#include "tests/common/SteadyMachine.h"

namespace cx::test_support {

class TProcessStateScope
{
  public:
    // The document outlives the scope (a fixture's document is made before
    // the fixture's members).
    explicit TProcessStateScope(TDocument& doc) : doc_(doc), saved_(SaveProcessState(doc))
    {
        ResetProcessState(doc_, control_);
        SteadyMemoryLoad();
    }
    ~TProcessStateScope()
    {
        RaySceneOwner().FreeRayScene();
        RestoreProcessState(doc_, saved_);
    }
    TProcessStateScope(const TProcessStateScope&) = delete;
    TProcessStateScope& operator=(const TProcessStateScope&) = delete;

    // The test's own control, at its start values.
    TPassControl& Control() { return control_; }

  private:
    TDocument& doc_;
    TProcessStateSnapshot saved_;
    TPassControl control_;
};

} // namespace cx::test_support

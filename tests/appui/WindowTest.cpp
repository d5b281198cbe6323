#include "WindowTest.h"

#include "app/Main.h"
#include "scene/Registry.h"

namespace cx::test {

void WindowTest::SetUp()
{
    App();
    // the tests share one process when the program runs whole: an earlier
    // test's files, autosave and run values must not reach this one (the
    // sample model is opened where it lies, and an autosave would write
    // beside it)
    ResetMainState();
    // the one-time section-cut warning would wait for a click
    RegWriteBool("WarnSecCuts", false);
}

}  // namespace cx::test

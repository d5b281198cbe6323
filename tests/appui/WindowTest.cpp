#include "WindowTest.h"

#include "scene/Registry.h"

namespace cx::test {

void WindowTest::SetUp()
{
    App();
    // the one-time section-cut warning would wait for a click
    RegWriteBool("WarnSecCuts", false);
}

}  // namespace cx::test

#include "WindowTest.h"

#include <cstdlib>
#include <filesystem>

#include "scene/Registry.h"

namespace cx::test {

void WindowTest::SetUp()
{
    char dir[] = "/tmp/cx-appui-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    configDir_ = dir;
    setenv("CANDELORIX_CONFIG_DIR", dir, 1);
    App();
    // the one-time section-cut warning would wait for a click
    RegWriteBool("WarnSecCuts", false);
}

void WindowTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(configDir_, ec);
}

}  // namespace cx::test

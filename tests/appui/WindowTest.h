#pragma once
// Shared set-up of the window tests: the one application of the program,
// events run until a condition holds, and each test's own settings folder.

#include <gtest/gtest.h>

#include <string>

#include "tests/common/QtTestApp.h"
#include "tests/common/TestFolder.h"

namespace cx::test {

using testing_qt::App;
using testing_qt::RunEventsUntil;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    test_support::TTestFolder configDir_{"cx-appui-test"};
};

}  // namespace cx::test

#pragma once
// Shared set-up of the window tests: the one application of the program,
// events run until a condition holds, and each test's own settings folder.

#include <gtest/gtest.h>

#include <string>

#include "tests/common/QtTestApp.h"

namespace cx::test {

using testing_qt::App;
using testing_qt::RunEventsUntil;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string configDir_;
};

}  // namespace cx::test

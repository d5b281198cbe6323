// Tests that leave the process changed, each a way of it, for the watch of
// tests/isolation/TestProcess.cpp to fail; and tests that change it and put
// it back, which it must pass. Not a test program of the suite: run by
// tests/isolation/watch_test.py, which says what each must come to.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include "tests/common/ScopedEnvironment.h"

namespace {

TEST(Leaves, AVariableSet)
{
    ::setenv("CX_PLANTED", "set", 1);
}

TEST(Leaves, AVariableRemoved)
{
    ::unsetenv("CX_PLANTED_BEFORE");
}

TEST(Leaves, AVariableChanged)
{
    ::putenv(const_cast<char*>("CX_PLANTED_BEFORE=changed"));
}

TEST(Leaves, TheWorkingFolder)
{
    ASSERT_EQ(::chdir(std::filesystem::temp_directory_path().c_str()), 0);
}

TEST(Leaves, TheMask)
{
    ::umask(::umask(0) == 077 ? 022 : 077);
}

// another C locale than the start's: "C" or "C.UTF-8", which every C library here has
TEST(Leaves, TheLocale)
{
    const std::string now = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, now == "C" ? "C.UTF-8" : "C"), nullptr);
}

TEST(Leaves, TheGlobalLocale)
{
    std::locale::global(std::locale(std::locale(), new std::numpunct<char>));
}

// the test after a test that left a variable set finds it as it was
TEST(Leaves, ThenTheNextTestFindsTheProcessAsItWas)
{
    EXPECT_EQ(std::getenv("CX_PLANTED"), nullptr);
    EXPECT_STREQ(std::getenv("CX_PLANTED_BEFORE"), "before");
}

class LeavesInItsSetUp : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ::setenv("CX_PLANTED_SUITE", "set", 1); }
};

TEST_F(LeavesInItsSetUp, TheSuite) {}

TEST(PutsBack, WhatItChanged)
{
    cx::test_support::TScopedEnvironment env;
    env.Set("CX_PLANTED", "set");
    env.Remove("CX_PLANTED_BEFORE");
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_ALL, locale.c_str());
}

// the program starts in the locale its environment names, as the renderer does
TEST(Starts, InTheEnvironmentsLocale)
{
    const char* wanted = std::getenv("CX_PLANTED_LOCALE");
    ASSERT_NE(wanted, nullptr);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), wanted);
}

} // namespace

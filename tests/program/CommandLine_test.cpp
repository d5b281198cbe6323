// The program started as a user starts it from a shell: the options that
// answer without a window, and a machine without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestFolder.h"

using cx::test_child::TChild;

namespace {

struct TRun
{
    int code;
    std::string output;
};

TRun RunProgram(const std::vector<std::string>& args)
{
    TChild child(CX_PROGRAM, args, true);
    EXPECT_TRUE(child.Started());
    std::string output = child.ReadAll(120);
    return {child.Wait(120), output};
}

// A display number that no X server serves: no socket of it, in the file
// system or in the abstract name space, and no lock file. Far above the
// numbers that virtual displays of other test runs take.
std::string UnusedDisplay()
{
    std::string sockets;
    {
        std::ifstream in("/proc/net/unix");
        sockets.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int n = 700; n < 800; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        std::error_code ec;
        if (std::filesystem::exists(socket, ec) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec))
            continue;
        if (sockets.find(socket + "\n") != std::string::npos) continue;
        return ":" + std::to_string(n);
    }
    return std::string();
}

class CommandLineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // no display of any kind: what answers must answer without one
        env_.Set("DISPLAY", nullptr);
        env_.Set("WAYLAND_DISPLAY", nullptr);
        env_.Set("QT_QPA_PLATFORM", nullptr);
    }
    cx::test_support::TTestFolder config_{"cx-commandline"};
    cx::test_support::TScopedEnvironment env_;
};

} // namespace

TEST_F(CommandLineTest, HelpAndVersionPrintAndEndWithoutAWindow)
{
    struct TCase
    {
        std::vector<std::string> args;
        std::vector<std::string> printed;
    };
    const TCase cases[] = {
        {{"--help"},
         {"Usage: candelorix [FILE]", "--headless", "xvfb-run", "Exit codes of --headless:\n  0  a slave",
          "\n  1  an error", "\n  3  a master rendered all its passes, but a slave sent no samples"}},
        {{"-h"}, {"Usage: candelorix [FILE]"}},
        {{"--version"}, {"Candelorix 4.76\n"}},
        {{std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", "--help"}, {"Usage: candelorix [FILE]"}},
    };
    for (const TCase& c : cases) {
        const TRun r = RunProgram(c.args);
        EXPECT_EQ(r.code, 0) << c.args.front() << ": " << r.output;
        for (const std::string& text : c.printed)
            EXPECT_NE(r.output.find(text), std::string::npos) << c.args.front() << " printed:\n" << r.output;
    }
}

TEST_F(CommandLineTest, WithoutADisplayItSaysHowToRunAndEnds)
{
    const TRun r = RunProgram({std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
    // an ordinary failure, no abort in the toolkit
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("xvfb-run"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--headless"), std::string::npos) << r.output;
}

TEST_F(CommandLineTest, AnUnknownOptionIsNoFileToOpen)
{
    env_.Set("QT_QPA_PLATFORM", "offscreen");
    const TRun r = RunProgram({"--bogus"});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("unknown option --bogus"), std::string::npos) << r.output;
}

TEST_F(CommandLineTest, ADisplayThatCannotBeOpenedIsNamedAndEndsWithoutAnAbort)
{
    const std::string display = UnusedDisplay();
    ASSERT_FALSE(display.empty()) << "no free display number";
    env_.Set("DISPLAY", display.c_str());
    // the desktop's own platform, and X named outright
    for (const char* platform : {static_cast<const char*>(nullptr), "xcb"}) {
        SCOPED_TRACE(platform ? platform : "(desktop's)");
        env_.Set("QT_QPA_PLATFORM", platform);
        const TRun r = RunProgram({std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot open the display \"" + display + "\""), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("xvfb-run"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--headless"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Reinstalling"), std::string::npos) << r.output;
    }
}

// A Wayland display that is named but has no compositor: the toolkit falls
// back to X, and without a reachable X display it would abort as well.
TEST_F(CommandLineTest, AWaylandDisplayThatCannotBeOpenedIsNamedToo)
{
    const std::string display = UnusedDisplay();
    ASSERT_FALSE(display.empty()) << "no free display number";
    // a runtime folder of the test's own: no compositor listens in it
    env_.Set("XDG_RUNTIME_DIR", config_.Path().c_str());
    env_.Set("WAYLAND_DISPLAY", "wayland-cx-none");
    // with no X display, and with one that does not answer
    for (const char* x : {static_cast<const char*>(nullptr), display.c_str()}) {
        SCOPED_TRACE(x ? x : "(no DISPLAY)");
        env_.Set("DISPLAY", x);
        const TRun r = RunProgram({std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot open the display \"wayland-cx-none\" (WAYLAND_DISPLAY)"),
                  std::string::npos)
            << r.output;
        if (x) {
            EXPECT_NE(r.output.find("\"" + display + "\" (DISPLAY)"), std::string::npos) << r.output;
        }
        EXPECT_NE(r.output.find("xvfb-run"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Reinstalling"), std::string::npos) << r.output;
    }
}

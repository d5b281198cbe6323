/*
 * Tests how dropped files are handled. ClassifyDrop turns the dropped names and the open or closed
 * state of the "Environment" frame into an action and a message. FormDropFiles applies such a
 * decision to a headless main window: it shows refusals as dialogs, hands environment maps to a
 * callback and leaves the render pause depth at zero. HostModelToOpen accepts a path only when it
 * names an existing .skp file, in any letter case.
 */
#include "control/DropCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "tests/common/ScriptedWorkerSteps.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// What a drop is, by its names and the environment frame; whether the
// program's state lets it in is the command table's (ActionStates_test).
TEST(FileDrop, DecisionByNameAndFrame)
{
    // The refusal message is notTaken, then the file's base name without its folder, then types.
    const std::string notTaken = "Candelorix is unable to accept your request: \"";
    const std::string types =
        "\" is no file it opens.\r\nDrop a model file (.cmz), an OBJ file (.obj) or render "
        "data (.cdz) on the window, or an environment map (.hdr, .png, .jpg) on the open "
        "\"Environment\" frame.";
    const std::string envHere =
        "Environment maps can not be loaded here.\r\nOpen the \"Environment\" frame of "
        "the settings menu and drop the picture again.";
    // An empty expected message means no dialog. The cases show that extensions match in any case.
    // The two-file case with a picture gets the environment message rather than the one-file
    // message, so the picture check comes before the count check. A backslash path ending in "cmz"
    // with no dot is refused, and its name is shown without the folder.
    struct Case
    {
        std::vector<std::string> names;
        bool envOpen;
        TDropAction action;
        std::string message;
    } cases[] = {
        {{"/m/sky.hdr"}, true, TDropAction::EnvironmentMap, ""},
        {{"/m/SKY.JPG"}, false, TDropAction::Refuse, envHere},
        {{"/m/a.png", "/m/b.cmz"}, false, TDropAction::Refuse, envHere},
        {{"/m/a.cmz", "/m/b.cmz"}, false, TDropAction::Refuse, "You can only drop 1 file. Please try again."},
        {{"/m/a.CMZ"}, false, TDropAction::Model, ""},
        {{"/m/a.obj"}, false, TDropAction::Model, ""},
        {{"/m/a.cdz"}, false, TDropAction::Model, ""},
        {{"/m/a.skp"}, false, TDropAction::Refuse, notTaken + "a.skp" + types},
        {{"C:\\m\\cmz"}, false, TDropAction::Refuse, notTaken + "cmz" + types},
    };
    for (const Case& c : cases) {
        const TDropDecision d = ClassifyDrop(c.names, c.envOpen);
        // The first name is streamed so a failing case can be told apart in the output.
        EXPECT_EQ(d.Action, c.action) << c.names.front();
        EXPECT_EQ(d.Message, c.message) << c.names.front();
    }
}

// SetUp installs the headless application over the fixture's document and clears the scripted
// worker steps, so a test starts with none queued.
class FileDropWindow : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        test_support::ResetWorkerSteps();
    }
    static std::vector<std::string> Dialogs()
    {
        // The cast relies on the THeadlessMainWindow installed in SetUp. Each call returns a fresh
        // snapshot of every dialog shown so far.
        return dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().dialogs;
    }
    cx::test_support::TTestFolder dir_{"cx-drop-test"};
};

TEST_F(FileDropWindow, RefusedDropsAreShownAndTheRenderResumes)
{
    // Only dialogs added after this count are checked, since the headless window keeps those of
    // earlier drops.
    const size_t before = Dialogs().size();
    // Two files are refused. A pause depth of zero afterwards shows the refusal left the render
    // running.
    FormDropFiles(doc, {"/m/a.cmz", "/m/b.cmz"}, false, nullptr);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // a task runs: the table refuses the model
    CurrentTask = wkBuildGrass;
    FormDropFiles(doc, {"/m/a.cmz"}, false, nullptr);
    CurrentTask = wkNone;
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    const auto dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), before + 2);
    EXPECT_EQ(dialogs[before], "You can only drop 1 file. Please try again.");
    EXPECT_EQ(dialogs[before + 1],
              "Candelorix is busy and can not accept your request.\r\n"
              "Wait until the model has loaded and the current task has finished, or press "
              "Stop.");
    // Neither refused drop started a worker thread.
    EXPECT_EQ(WorkThread.load(), nullptr);

    // an environment map goes to the open frame and restarts the render
    static std::string loaded;
    // Cleared so the check below sees exactly the one restart requested by this drop.
    doc.State.RestartPending = 0;
    // The callback is a captureless lambda, so it writes to a static string. It receives the
    // dropped path as given.
    FormDropFiles(doc, {"/m/sky.hdr"}, true, [](const std::string& p) { loaded = p; });
    EXPECT_EQ(loaded, "/m/sky.hdr");
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST(HostModel, OnlyAnExistingHostModelFileIsOpened)
{
    // Files created here live only as long as the folder object.
    const test_support::TTempFolder folder("cx-host-test");
    const std::string& d = folder.Path();
    std::ofstream(d + "/house.SKP") << "x";
    std::ofstream(d + "/run.sh") << "x";
    // A directory with a model extension checks that only regular files are accepted.
    std::filesystem::create_directory(d + "/folder.skp");
    EXPECT_EQ(HostModelToOpen(d + "/house.SKP"), d + "/house.SKP");
    // as the model file keeps it, with the host's separators
    std::string hostForm = d + "/house.SKP";
    std::replace(hostForm.begin(), hostForm.end(), '/', '\\');
    // Backslashes given in the path come back as forward slashes.
    EXPECT_EQ(HostModelToOpen(hostForm), d + "/house.SKP");
    EXPECT_EQ(HostModelToOpen(""), "");
    EXPECT_EQ(HostModelToOpen(d + "/run.sh"), "");
    EXPECT_EQ(HostModelToOpen(d + "/missing.skp"), "");
    EXPECT_EQ(HostModelToOpen(d + "/folder.skp"), "");
    EXPECT_EQ(HostModelToOpen("https://example.org/x.skp"), "");
}

} // namespace
} // namespace cx

// The extension's entry points: the call order of one export and the texts
// the host script sees, the mode, the held application, the renderer's start
// and the calls made before the windows exist.

#include <gtest/gtest.h>

#include "tests/extension/ExtensionFixture.h"

using namespace cx::ext;
using namespace cx::ext::testing;

namespace {

const char* const Model = R"({"path": "C:/Models/house.skp",
  "camera": {"fov": 40, "eye": [1, 2, 3], "direction": [0, 1, 0]},
  "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})";

TEST_F(ExtensionTest, CallOrderOfOneExport)
{
    const int64_t handle = LoadHost(Model);
    const std::string out = Path("my model.cmz");
    AnnounceOnExport(handle, out);
    // The script starts the renderer when it is asked to.
    bridge_.handlers["startCandelorix"] = [](const std::optional<std::string>&) {
        RunCandelorix("/opt/candelorix/bin/candelorix");
        return true;
    };
    windows_.saveAnswer = out;
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), " 0\n", "/styles");

    std::vector<std::string> order;
    for (const auto& e : events_.list)
        if (e.rfind("label:Exporting faces: ", 0) != 0 || e == "label:Exporting faces: 0%")
            order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "show", "label:Preparing...", "script:CandelorixV4.exportCandelorix()",
                  "save-dialog:" + dir_.string() + "|my model.cmz", "label:Exporting faces: 0%",
                  "label:Starting Candelorix...", "script:CandelorixV4.startCandelorix(\"" + out + "\")",
                  // the model file is the one argument, blanks and all; it runs in the model's folder
                  "launch:/opt/candelorix/bin/candelorix.exe.lnk|" + out + "|in:" + dir_.string() + "/",
                  "label:Cleaning up...", "script:CandelorixV4.cleanCandelorix()", "close"}));
    EXPECT_EQ(events_.With("label:Exporting faces: ").back(), "100.0%");
    EXPECT_FALSE(windows_.status->busy);
    EXPECT_TRUE(windows_.status->buttonEnabled);
    EXPECT_EQ(ExtensionState.HostModelPath, "C:/Models/house.skp");
    EXPECT_EQ(ExtensionState.TotalFaces, 1);
    EXPECT_EQ(ExtensionState.ExportCamera, (std::array<double, 7>{40, 1, 2, 3, 0, 1, 0}));
    EXPECT_FALSE(ExtensionState.ExportRunning);
    // Pumping: three before and after the script's call, and at every step.
    EXPECT_GE(events_.pumps, 12);
}

TEST_F(ExtensionTest, SaveDialogCancelled)
{
    const int64_t handle = LoadHost(Model);
    AnnounceOnExport(handle, Path("x.cmz"));
    windows_.saveAnswer = std::nullopt;
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                 "CandelorixV4.cleanCandelorix()"}));
    EXPECT_EQ(events_.With("label:").back(), "Cleaning up...");
    EXPECT_EQ(events_.list.back(), "close");
    EXPECT_FALSE(fs::exists(Path("x.cmz")));
}

TEST_F(ExtensionTest, ModeChoosesExportOrBrowser)
{
    const int64_t handle = LoadHost(Model);
    const std::string h = std::to_string(handle);
    struct Case
    {
        const char* mode;
        bool exports;
    };
    for (const Case& c : {Case{"0", true}, Case{"  0 \t", true}, Case{"\n0\r", true}, Case{"1", false},
                          Case{"", false}, Case{"00", false}, Case{"0 0", false}, Case{"x", false}}) {
        events_ = TEvents();
        windows_.saveAnswer = std::nullopt;
        GiveSketchupWindowHandle(h.c_str(), c.mode, "");
        EXPECT_EQ(events_.Has("script:CandelorixV4.exportCandelorix()"), c.exports) << "[" << c.mode << "]";
        EXPECT_EQ(events_.Has("browser"), !c.exports) << "[" << c.mode << "]";
    }
    // The windows were made once.
    EXPECT_EQ(windows_.created, 1);
}

TEST_F(ExtensionTest, ApplicationNumbers)
{
    const int64_t first = LoadHost(Model);
    auto firstHost = host_;
    const int64_t second = LoadHost(R"({"path": "second.skp"})");
    GiveSketchupWindowHandle(std::to_string(first).c_str(), "1", "");
    EXPECT_EQ(ExtensionState.HostApplication, firstHost->Application());
    // A later call replaces the application but makes no new windows.
    GiveSketchupWindowHandle(std::to_string(second).c_str(), "1", "");
    EXPECT_EQ(ExtensionState.HostApplication, host_->Application());
    EXPECT_EQ(windows_.created, 1);
    // Numbers that name nothing leave the application held: never an address.
    for (const char* text : {"999", "-1", "0x10", "12abc", "", "99999999999999999999"}) {
        GiveSketchupWindowHandle(text, "1", "");
        EXPECT_EQ(ExtensionState.HostApplication, host_->Application()) << text;
    }
    GiveSketchupWindowHandle(nullptr, nullptr, nullptr);
    EXPECT_EQ(ExtensionState.HostApplication, host_->Application());
    EXPECT_TRUE(events_.Has("browser"));
}

TEST_F(ExtensionTest, ExportCandelorixModelArguments)
{
    const int64_t handle = LoadHost(Model);
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "1", "");
    const float camera[7] = {35.1f, 1, 2, 3, 4, 5, 6};
    ExportCandelorixModel(std::to_string(handle).c_str(), " 12 ", "C:\\out\\model.cmz", "C:/m/a.skp", camera);
    EXPECT_EQ(ExtensionState.TotalFaces, 12);
    EXPECT_EQ(ExtensionState.ExportCamera[0], static_cast<double>(35.1f));
    EXPECT_EQ(ExtensionState.HostModelPath, "C:/m/a.skp");
    EXPECT_TRUE(ExtensionState.ModelAnnounced);
    EXPECT_EQ(ExtensionState.frmMatEditor->SaveDialogFileName(), "C:/out/model.cmz");

    // No camera keeps the one held; a face count that is no number is 0.
    ExportCandelorixModel(std::to_string(handle).c_str(), "lots", "", "", nullptr);
    EXPECT_EQ(ExtensionState.ExportCamera[0], static_cast<double>(35.1f));
    EXPECT_EQ(ExtensionState.TotalFaces, 0);
    ExportCandelorixModel(std::to_string(handle).c_str(), "-5", "", "", nullptr);
    EXPECT_EQ(ExtensionState.TotalFaces, 0);
}

TEST_F(ExtensionTest, RendererStart)
{
    // A program that is there is started as it is named.
    WriteFile("bin/candelorix", "#!/bin/sh\n");
    RunCandelorix(Path("bin/candelorix").c_str());
    // Before any export: an empty model argument and no folder.
    EXPECT_EQ(events_.With("launch:"), std::vector<std::string>{Path("bin/candelorix") + "||in:"});

    struct Case
    {
        const char* path;
        const char* target;
    };
    for (const Case& c : {Case{"C:\\Program Files\\Candelorix\\Candelorix.exe",
                               "C:/Program Files/Candelorix/Candelorix.exe.lnk"},
                          Case{"/opt/x/candelorix", "/opt/x/candelorix.exe.lnk"},
                          Case{"/opt/x.y/candelorix", "/opt/x.y/candelorix.exe.lnk"},
                          Case{"/opt/x/run.sh", "/opt/x/run.exe.lnk"}})
        EXPECT_EQ(RendererTarget(c.path), c.target) << c.path;
    EXPECT_EQ(RendererTarget(Path("bin\\candelorix")), Path("bin/candelorix"));

    // After the windows exist the model file of the dialog goes along, in its folder.
    GiveSketchupWindowHandle("", "1", "");
    ExportCandelorixModel("", "1", "/home/u/My Models/big house.cmz", "", nullptr);
    events_ = TEvents();
    RunCandelorix(Path("bin/candelorix").c_str());
    EXPECT_EQ(events_.With("launch:"),
              std::vector<std::string>{Path("bin/candelorix") +
                                       "|/home/u/My Models/big house.cmz|in:/home/u/My Models/"});
}

TEST_F(ExtensionTest, CallsBeforeTheWindowsExist)
{
    SetStatus("Counting faces");
    EXPECT_EQ(events_.pumps, 1);
    ShowStatus();
    HideStatus();
    ShowCloudMat();
    EXPECT_TRUE(events_.list.empty());
    EXPECT_FALSE(ExtensionState.FormsCreated);
    SetFilename("C:/x.skp");
    EXPECT_EQ(ExtensionState.HostFileName, "C:/x.skp");

    GiveSketchupWindowHandle("", "1", "");
    events_ = TEvents();
    SetStatus("Counting faces");
    ShowStatus();
    HideStatus();
    ShowCloudMat();
    EXPECT_EQ(events_.list, (std::vector<std::string>{"label:Counting faces", "show", "close", "browser"}));
}

TEST_F(ExtensionTest, SecondExportWhileOneRunsIsIgnored)
{
    const int64_t handle = LoadHost(Model);
    const std::string h = std::to_string(handle);
    AnnounceOnExport(handle, Path("a.cmz"));
    auto announce = bridge_.handlers["exportCandelorix"];
    bridge_.handlers["exportCandelorix"] = [&](const std::optional<std::string>& arg) {
        GiveSketchupWindowHandle(h.c_str(), "0", "");
        return announce(arg);
    };
    windows_.saveAnswer = Path("a.cmz");
    GiveSketchupWindowHandle(h.c_str(), "0", "");
    EXPECT_EQ(events_.With("script:CandelorixV4.exportCandelorix").size(), 1u);
    EXPECT_EQ(events_.With("save-dialog:").size(), 1u);
    EXPECT_TRUE(fs::exists(Path("a.cmz")));
    EXPECT_FALSE(ExtensionState.ExportRunning);
}

TEST_F(ExtensionTest, ScriptThatFailsOrNamesNoModel)
{
    const int64_t handle = LoadHost(Model);
    const std::string h = std::to_string(handle);
    // The script raised: nothing more happens; its error goes back to the host.
    bridge_.handlers["exportCandelorix"] = [](const std::optional<std::string>&) { return false; };
    windows_.saveAnswer = Path("a.cmz");
    GiveSketchupWindowHandle(h.c_str(), "0", "");
    EXPECT_TRUE(events_.With("save-dialog:").empty());
    EXPECT_EQ(events_.list.back(), "close");
    EXPECT_FALSE(windows_.status->busy);

    // A script that never names its model: an earlier export's model is not
    // taken for this one's.
    AnnounceOnExport(handle, Path("a.cmz"));
    GiveSketchupWindowHandle(h.c_str(), "0", "");
    ASSERT_TRUE(fs::exists(Path("a.cmz")));
    fs::remove(Path("a.cmz"));
    events_ = TEvents();
    bridge_.handlers["exportCandelorix"] = [](const std::optional<std::string>&) { return true; };
    GiveSketchupWindowHandle(h.c_str(), "0", "");
    EXPECT_EQ(events_.With("message:"), std::vector<std::string>{"There is no model to export."});
    EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                 "CandelorixV4.cleanCandelorix()"}));
    EXPECT_FALSE(fs::exists(Path("a.cmz")));
}

TEST_F(ExtensionTest, CancelButtonAndCursor)
{
    GiveSketchupWindowHandle("", "1", "");
    TfrmMatEditor& form = *ExtensionState.frmMatEditor;
    windows_.status->buttonEnabled = true;
    form.Button1Click();
    EXPECT_TRUE(ExtensionState.ExportCancel);
    EXPECT_FALSE(windows_.status->buttonEnabled);
    // Outside an export the pointer over the button changes nothing.
    form.Button1MouseLeave();
    EXPECT_FALSE(windows_.status->busy);
    form.FormClose();
    EXPECT_EQ(events_.list.back(), "close");

    // During one, the button shows the normal pointer and the rest the hourglass.
    const int64_t handle = LoadHost(Model);
    AnnounceOnExport(handle, Path("a.cmz"));
    windows_.saveAnswer = Path("a.cmz");
    std::vector<bool> seen;
    windows_.onPump = [&] {
        if (seen.empty() && windows_.status->label == "Preparing...") {
            seen.push_back(windows_.status->busy);
            form.Button1MouseEnter();
            seen.push_back(windows_.status->busy);
            form.Button1MouseLeave();
            seen.push_back(windows_.status->busy);
        }
    };
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    windows_.onPump = nullptr;
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(windows_.status->busy);
}

TEST_F(ExtensionTest, UnloadClosesTheWindows)
{
    GiveSketchupWindowHandle("", "0", "");
    LibraryUnload();
    EXPECT_FALSE(ExtensionState.FormsCreated);
    EXPECT_EQ(ExtensionState.frmMatEditor, nullptr);
    EXPECT_EQ(ExtensionState.frmCloudMat, nullptr);
    // A later call makes them again.
    GiveSketchupWindowHandle("", "1", "");
    EXPECT_EQ(windows_.created, 2);
}

// The library's state is one object: its reset leaves every value as a
// freshly loaded library has it, the application numbers included.
TEST_F(ExtensionTest, AResetLeavesTheLibraryAsLoaded)
{
    const int64_t handle = LoadHost(Model);
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "1", "");
    const float camera[7] = {35, 1, 2, 3, 4, 5, 6};
    ExportCandelorixModel(std::to_string(handle).c_str(), "12", "out.cmz", "C:/m/a.skp", camera);
    SetFilename("kept.skp");
    UseDownloadedTexture("C:\\textures\\wood.jpg");
    ASSERT_TRUE(ExtensionState.FormsCreated);
    ASSERT_TRUE(ExtensionState.ModelAnnounced);
    ASSERT_NE(ExtensionState.HostApplication, nullptr);

    ResetExtension();
    EXPECT_FALSE(ExtensionState.FormsCreated);
    EXPECT_EQ(ExtensionState.frmMatEditor, nullptr);
    EXPECT_EQ(ExtensionState.frmCloudMat, nullptr);
    EXPECT_EQ(ExtensionState.HostApplication, nullptr);
    EXPECT_EQ(ExtensionState.HostDocument, nullptr);
    EXPECT_EQ(ExtensionState.HostModel, nullptr);
    EXPECT_EQ(ExtensionState.HostModelPath, "");
    EXPECT_EQ(ExtensionState.HostFileName, "");
    EXPECT_EQ(ExtensionState.DownloadedTexturePath, "");
    EXPECT_EQ(ExtensionState.TotalFaces, 0);
    EXPECT_EQ(ExtensionState.ExportCamera, TExportCamera{});
    EXPECT_FALSE(ExtensionState.ModelAnnounced);
    EXPECT_FALSE(ExtensionState.ExportRunning);
    EXPECT_FALSE(ExtensionState.ExportCancel);
    // the numbers start again, and the old one names nothing
    EXPECT_EQ(FindHostApplication(handle), nullptr);
    EXPECT_EQ(RegisterHostApplication(host_->Application()), 1);
}

} // namespace

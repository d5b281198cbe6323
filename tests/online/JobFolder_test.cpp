// The master's job folder: what is copied, what is skipped when unchanged,
// the material library's picture lines and the settings copy.
#include "online/net/JobFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderSize.h"
#include "formats/ModelReader.h"
#include "online/net/NetUpdate.h"
#include "online/net/Network.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "tests/common/FileFaults.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "text/Decimal.h"

using namespace cx;
namespace fs = std::filesystem;

namespace {

using test_support::ReadAll;

class JobFolderTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        model_ = base_ / "models" / "house.cmz";
        test_support::WriteAll(model_, "model");
        test_support::WriteAll(base_ / "models" / "house.mtl",
                               "newmtl wood\r\nMp tex\\wood.png\r\n  mp   C:\\Users\\x\\bump.png  \r\nMp "
                               "tex/gone.png\r\nmap_Kd keep.png\r\n");
        test_support::WriteAll(base_ / "models" / "tex" / "wood.png", "wood");
        test_support::WriteAll(base_ / "models" / "tex" / "bump.png", "bump");
        test_support::WriteAll(base_ / "pictures" / "bg.png", "background");
        test_support::WriteAll(base_ / "pictures" / "sky.hdr", "sky");
        fs::create_directories(base_ / "share");

        CreateDefaultMaterials(doc.Scene);
        auto m = std::make_unique<TMaterial>("wood");
        m->HasTexture = true;
        m->TextureFileName = "tex\\wood.png"; // as the model names it
        m->NormalFileName = (base_ / "models" / "tex" / "bump.png").string();
        normal_ = TXKTSingleImage::CreateFromParams(1, 1);
        m->NormalMapImage = &normal_;
        doc.Scene.Materials.Add(std::move(m));
        MainState.ModelFileName = model_.string();
        doc.Scene.MtlFileName = "house.mtl";
        doc.Scene.TexturesPath = "tex\\";
        doc.Settings.ShowWatermark = true;
        doc.Settings.WatermarkFileName = (base_ / "pictures" / "bg.png").string();
        doc.Scene.Environment.Loaded = true;
        doc.Scene.Environment.FileName = (base_ / "pictures" / "sky.hdr").string();
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        doc.State.GrassRegenerated = false;
        NetworkPorts().Report = [this](const std::string& t) { reports_.push_back(t); };
        writer_ = JobSettingsWriter();
        JobSettingsWriter() = [this](TDocument&, const std::string& bg, const std::string& env) {
            ++settingsWrites_;
            return std::vector<std::string>{"WatermarkFileName = " + bg, "EnvironmentMapFileName = " + env};
        };
    }
    void TearDown() override
    {
        JobSettingsWriter() = writer_;
        // the network's reports point into this test
        ResetNetworkState();
    }
    fs::path Job() const { return base_ / "share" / "house"; }

    test_support::TProcessStateScope processState_{doc};
    test_support::TTempFolder folder_{"cx-jobfolder"};
    const fs::path base_{folder_.Path()};
    fs::path model_;
    TXKTSingleImage normal_;
    std::vector<std::string> reports_;
    int settingsWrites_ = 0;
    TJobSettingsWriter writer_;
};

} // namespace

TEST_F(JobFolderTest, EverythingTheSlaveNeedsIsCopied)
{
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(NetSettings.NetRenderKind.load(), nkRender); // all new: the slaves start from scratch
    EXPECT_EQ(NetSettings.NetSharedModel, (Job() / "house.cmz").string());
    EXPECT_EQ(ReadAll(Job() / "house.cmz"), "model");
    EXPECT_EQ(ReadAll(Job() / "tex" / "wood.png"), "wood");
    EXPECT_EQ(ReadAll(Job() / "tex" / "bump.png"), "bump");
    EXPECT_EQ(ReadAll(Job() / "tex" / "bg.png"), "background");
    EXPECT_EQ(ReadAll(Job() / "tex" / "sky.hdr"), "sky");
    // copies keep their source's date
    EXPECT_EQ(fs::last_write_time(Job() / "tex" / "wood.png"),
              fs::last_write_time(base_ / "models" / "tex" / "wood.png"));
    // the material library points at the copies, a missing picture's line is emptied
    EXPECT_EQ(ReadAll(Job() / "house.mtl"),
              "newmtl wood\r\nMp tex/wood.png\r\nMp tex/bump.png\r\n\r\nmap_Kd keep.png\r\n");
    // the settings copy names the copies of the pictures
    EXPECT_EQ(ReadAll(Job() / "house.ini"),
              "WatermarkFileName = " + (Job() / "tex" / "bg.png").string() +
                  "\r\nEnvironmentMapFileName = " + (Job() / "tex" / "sky.hdr").string() + "\r\n");
    // the names the program uses stay its own
    EXPECT_EQ(doc.Settings.WatermarkFileName, (base_ / "pictures" / "bg.png").string());
}

// Every file the master writes to the job folder is named in the job's
// lines with the seal of its bytes, and the lines name nothing else: a slave
// takes none but these, each only as sealed. A copy a writer of the share
// changed behind the master's back (the same size and date) is copied
// again, and the seal is the master's own file's.
TEST_F(JobFolderTest, EveryFileTheJobWritesIsNamedWithItsSeal)
{
    auto written = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(base_ / "share"))
            if (e.is_regular_file())
                files[fs::relative(e.path(), base_ / "share").generic_string()] =
                    SealOfBytes(ReadAll(e.path())).Digest;
        return files;
    };
    auto named = [] {
        std::map<std::string, std::string> files;
        for (const TJobFile& f : NetSettings.NetJobFiles) {
            EXPECT_EQ(f.Seal.Size, f.Seal.Digest.empty() ? 0u : f.Seal.Size);
            files[f.Path] = f.Seal.Digest;
        }
        EXPECT_EQ(files.size(), NetSettings.NetJobFiles.size()) << "a file named twice";
        return files;
    };
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(named(), written());
    EXPECT_EQ(written().size(), 7u) << "the model, its library, two textures, two pictures and the settings";
    EXPECT_EQ(NetSettings.NetJobWidth.load(), doc.Camera.ViewWidth);
    EXPECT_EQ(NetSettings.NetJobHeight.load(), doc.Camera.ViewHeight);
    // nothing to copy: the same lines
    const std::vector<TJobFile> first = NetSettings.NetJobFiles;
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(NetSettings.NetJobFiles, first);
    // other bytes of the same size and date at a copy: copied again
    const fs::path copy = Job() / "tex" / "wood.png";
    const auto date = fs::last_write_time(copy);
    test_support::WriteAll(copy, "WOOD");
    fs::last_write_time(copy, date);
    doc.State.KeepRenderBuffer = true;
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(ReadAll(copy), "wood");
    EXPECT_EQ(NetSettings.NetRenderKind.load(), nkRender);
    EXPECT_EQ(NetSettings.NetJobFiles, first);
}

// A copy into the shared folder is a save like any other: one that fails
// (here the disk fills up at every try) leaves the earlier copy a slave may
// be reading and nothing staged beside it.
TEST_F(JobFolderTest, ACopyThatFailsKeepsTheEarlierOneAndLeavesNothing)
{
    ASSERT_TRUE(PrepareSharedScene(doc));
    const auto before = test_support::FolderSnapshot((base_ / "share").string());
    test_support::WriteAll(model_, "a changed model");
    {
        test_support::TFileFaultPlan plan((base_ / "share").string());
        test_support::TFileFaultScope scope(plan);
        plan.FillDiskAt(1);
        EXPECT_FALSE(CopySharedFile(model_.string(), (Job() / "house.cmz").string()));
    }
    EXPECT_EQ(test_support::FolderSnapshot((base_ / "share").string()), before);
    EXPECT_TRUE(CopySharedFile(model_.string(), (Job() / "house.cmz").string()));
    EXPECT_EQ(ReadAll(Job() / "house.cmz"), "a changed model");
}

TEST_F(JobFolderTest, UnchangedFilesAreNotCopiedAgainAndKeepTheKind)
{
    ASSERT_TRUE(PrepareSharedScene(doc));
    struct Case
    {
        bool keepBuffer;
        bool grass;
        int32_t kind;
    };
    for (const Case c : {Case{false, false, nkRestart}, Case{true, false, nkResume},
                         Case{false, true, nkRestartRegenGrass}, Case{true, true, nkResume}}) {
        doc.State.KeepRenderBuffer = c.keepBuffer;
        doc.State.GrassRegenerated = c.grass;
        const auto before = fs::last_write_time(Job() / "house.ini");
        ASSERT_TRUE(PrepareSharedScene(doc));
        EXPECT_EQ(NetSettings.NetRenderKind.load(), c.kind);
        EXPECT_EQ(fs::last_write_time(Job() / "house.ini"), before);
    }
    // one changed texture: a full render again, and the new picture in place
    doc.State.KeepRenderBuffer = true;
    test_support::WriteAll(base_ / "models" / "tex" / "wood.png", "new wood");
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(NetSettings.NetRenderKind.load(), nkRender);
    EXPECT_EQ(ReadAll(Job() / "tex" / "wood.png"), "new wood");
    // a file of the same size but another date is copied too
    ASSERT_TRUE(PrepareSharedScene(doc));
    fs::last_write_time(base_ / "models" / "tex" / "bump.png",
                        fs::last_write_time(base_ / "models" / "tex" / "bump.png") - std::chrono::hours(1));
    ASSERT_TRUE(PrepareSharedScene(doc));
    EXPECT_EQ(NetSettings.NetRenderKind.load(), nkRender);
}

TEST_F(JobFolderTest, NoSharedFolderOrAFailedCopyEndsIt)
{
    NetSettings.NetSharedFolder.clear();
    EXPECT_FALSE(PrepareSharedScene(doc));
    NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
    fs::remove(base_ / "pictures" / "bg.png");
    EXPECT_FALSE(PrepareSharedScene(doc));
    EXPECT_FALSE(reports_.empty());
    EXPECT_EQ(settingsWrites_, 0);
}

// The shared folder is written by every machine of the job: what a peer
// plants at any name the master writes there (a file or a folder on the
// way) in place of the master's own, a link, a pipe or an empty folder, is
// removed and told, never what it leads to, and the job is prepared: the
// file a link led to stays as it was, byte for byte and date. A folder that
// holds something in a file's place is left, and the job says why.
TEST_F(JobFolderTest, WhatAPeerPlantsAtAJobsNameCostsThatNameNotTheJob)
{
    const fs::path victims = base_ / "victims";
    const std::string names[] = {"house.cmz",    "house.mtl",  "tex/wood.png",
                                 "tex/bump.png", "tex/bg.png", "tex/sky.hdr",
                                 "house.ini",    "tex",        "" /* the job folder itself */};
    enum class TPlanted { Link, Pipe, EmptyFolder, FullFolder };
    for (const std::string& name : names) {
        for (const TPlanted planted :
             {TPlanted::Link, TPlanted::Pipe, TPlanted::EmptyFolder, TPlanted::FullFolder}) {
            const bool isFolder = name.empty() || name == "tex";
            // a folder in a folder's place is the folder
            if (isFolder && (planted == TPlanted::EmptyFolder || planted == TPlanted::FullFolder)) continue;
            SCOPED_TRACE(name + " planted as " + std::to_string(int(planted)));
            fs::remove_all(base_ / "share");
            fs::remove_all(victims);
            fs::create_directories(base_ / "share");
            // what the link leads to: a file of the user's, or a folder with one
            test_support::WriteAll(victims / "file", "the user's");
            test_support::WriteAll(victims / "folder" / "house.cmz", "the user's");
            test_support::WriteAll(victims / "folder" / "wood.png", "the user's");
            const fs::path at = name.empty() ? Job() : Job() / name;
            fs::create_directories(at.parent_path());
            if (planted == TPlanted::Link)
                fs::create_symlink(isFolder ? victims / "folder" : victims / "file", at);
            else if (planted == TPlanted::Pipe)
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            else
                fs::create_directories(planted == TPlanted::FullFolder ? at / "inside" : at);
            const auto before = test_support::FolderSnapshot(victims.string());
            const auto dates = fs::last_write_time(victims / "file");
            reports_.clear();
            std::string why;
            const bool prepared = PrepareSharedScene(doc, &why);
            EXPECT_EQ(test_support::FolderSnapshot(victims.string()), before);
            EXPECT_EQ(fs::last_write_time(victims / "file"), dates);
            ASSERT_FALSE(reports_.empty());
            const char* told = planted == TPlanted::Link ? "is a symbolic link"
                               : planted == TPlanted::Pipe
                                   ? (isFolder ? "is not a folder" : "is not a plain file")
                                   : "is a folder";
            EXPECT_NE(reports_.front().find(told), std::string::npos) << reports_.front();
            if (planted == TPlanted::FullFolder) {
                // it holds something: it stays, and the job names it
                EXPECT_FALSE(prepared);
                EXPECT_NE(why.find(told), std::string::npos) << why;
                EXPECT_TRUE(fs::exists(at / "inside"));
            } else {
                EXPECT_TRUE(prepared) << why;
                EXPECT_NE(reports_.front().find("it was removed"), std::string::npos) << reports_.front();
                EXPECT_FALSE(fs::is_symlink(at));
                EXPECT_TRUE(isFolder ? fs::is_directory(at) : fs::is_regular_file(at));
            }
            EXPECT_TRUE(test_support::StagingLeftovers((base_ / "share").string()).empty());
        }
    }
}

// A slave's render update and the master's handling of it are reached the
// same way: the update file is made exclusively in the job folder, written
// whole under a staging name, read and removed only as a plain file; a link
// in its place, or a job folder that is a link, is refused and what it
// leads to is kept.
TEST_F(JobFolderTest, UpdateFilesAreMadeReadAndRemovedNeverThroughALink)
{
    fs::create_directories(Job());
    test_support::WriteAll(base_ / "victim", "the user's");
    std::string why;
    const std::string update = CreateUpdateFile(Job().string(), why);
    ASSERT_FALSE(update.empty()) << why;
    EXPECT_EQ(fs::path(update).parent_path(), Job());
    EXPECT_EQ(fs::path(update).extension(), ".tmp");
    EXPECT_EQ(fs::status(update).permissions() & fs::perms::all, fs::perms(0600));
    const std::vector<uint8_t> bytes = {1, 2, 3};
    TFileSeal seal;
    EXPECT_EQ(WriteUpdateFile(update, bytes, seal), "");
    EXPECT_EQ(seal, SealOfBytes("\1\2\3"));
    EXPECT_EQ(ReadAll(update), std::string("\1\2\3"));
    EXPECT_EQ(fs::status(update).permissions() & fs::perms::all, fs::perms(0600));
    std::string read;
    EXPECT_EQ(ReadSealedFile(update, seal,
                             [&](const uint8_t* data, size_t size) {
                                 read.append(reinterpret_cast<const char*>(data), size);
                                 return std::string();
                             }),
              "");
    EXPECT_EQ(read, "\1\2\3");

    // a peer swaps the file for a link: nothing follows it
    fs::remove(update);
    fs::create_symlink(base_ / "victim", update);
    EXPECT_NE(WriteUpdateFile(update, bytes, seal).find("is a symbolic link"), std::string::npos);
    EXPECT_FALSE(SaveSlaveUpdate(doc, update));
    why = ReadSealedFile(update, SealOfBytes("the user's"),
                         [](const uint8_t*, size_t) { return std::string(); });
    EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    EXPECT_THROW(ReadRenderUpdate(update, seal, false, 0), ERenderUpdateError);
    EXPECT_NE(RemoveSharedFile(update).find("is a symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(update));
    EXPECT_EQ(ReadAll(base_ / "victim"), "the user's");
    // the job folder itself a link: nothing is made, written or removed in it
    fs::remove_all(Job());
    fs::create_directories(base_ / "elsewhere");
    test_support::WriteAll(base_ / "elsewhere" / "$abcdef.tmp", "the user's");
    fs::create_symlink(base_ / "elsewhere", Job());
    EXPECT_EQ(CreateUpdateFile(Job().string(), why), "");
    EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    EXPECT_NE(RemoveSharedFile((Job() / "$abcdef.tmp").string()), "");
    EXPECT_FALSE(SaveSlaveUpdate(doc, (Job() / "$abcdef.tmp").string()));
    EXPECT_EQ(ReadAll(base_ / "elsewhere" / "$abcdef.tmp"), "the user's");
    EXPECT_EQ(test_support::FolderSnapshot((base_ / "elsewhere").string()).size(), 1u);
}

TEST(JobFolderLines, MtlPictureLines)
{
    const test_support::TTempFolder temp("cx-mtllines");
    const fs::path dir = temp.Path();
    test_support::WriteAll(dir / "tex" / "a.png", "a");
    const auto out = RewriteMtlLines(
        {"Mp tex\\a.png", "MP C:/x/y/a.png", "Mp b.png", "Mpx", "mp", "Kd 1 1 1"}, "tex/", dir.string());
    EXPECT_EQ(out, (std::vector<std::string>{"Mp tex/a.png", "Mp tex/a.png", "", "Mpx", "mp", "Kd 1 1 1"}));
    EXPECT_EQ(JobFolderFor("/share", "/m/house.v2.cmz"), "/share/house.v2/");
}

TEST_F(JobFolderTest, SlaveTakesTheMastersView)
{
    TPassControl& control = doc.Session().Control;
    InstallHeadlessApp(doc); // the window's state starts afresh
    MainState.ModelFileName = model_.string();
    SetRenderSize(doc, 40, 30);
    SetCamera(doc, TVec3{1.5f, -2.25f, 3, 0}, TVec3{10, 20, 30, 0});
    doc.Camera.FOV = 42.5f;
    ApplyFieldOfView(doc.Camera);
    doc.Settings.SwapYZ = false;
    const TVec3 eye = doc.Camera.CameraOrigin;
    JobSettingsWriter() = writer_; // the program's own lines
    ASSERT_TRUE(PrepareSharedScene(doc)) << (reports_.empty() ? "" : reports_.back());
    const fs::path ini = Job() / "house.ini";

    // another machine, another view: the job's view replaces it
    SetRenderSize(doc, 8, 8);
    SetCamera(doc, TVec3{}, TVec3{});
    doc.Camera.FOV = 60;
    LoadJobViewSettings(doc, ini.string());
    EXPECT_FALSE(control.StopRequested.load());
    EXPECT_EQ(doc.Camera.ViewWidth, 40);
    EXPECT_EQ(doc.Camera.ViewHeight, 30);
    EXPECT_NEAR(doc.Camera.CameraOrigin.x, eye.x, 1e-6);
    EXPECT_NEAR(doc.Camera.CameraOrigin.y, eye.y, 1e-6);
    EXPECT_NEAR(doc.Camera.CameraOrigin.z, eye.z, 1e-6);
    EXPECT_EQ(doc.Camera.CameraDirection.z, 30.0f);
    EXPECT_EQ(doc.Camera.FOV, 42.5f);

    // each value by its row's rule: one beyond what the row takes (an eye
    // beyond what can be traced, a direction or a field of view that is no
    // number) keeps the setting and is told; the job goes on
    for (const std::string& bad :
         {"CameraOrigin = x:-1" + std::string(21, '0') + " y:0 z:4",
          std::string("CameraDirection = x:nan y:0 z:0"), std::string("FOV = 0"), std::string("FOV = abc")}) {
        test_support::WriteAll(ini, bad + "\r\nViewWidth = 40\r\nViewHeight = 30\r\n");
        reports_.clear();
        LoadJobViewSettings(doc, ini.string());
        EXPECT_FALSE(control.StopRequested.load()) << bad;
        EXPECT_NEAR(doc.Camera.CameraOrigin.x, eye.x, 1e-6) << bad;
        EXPECT_EQ(doc.Camera.CameraDirection.z, 30.0f) << bad;
        EXPECT_EQ(doc.Camera.FOV, 42.5f) << bad;
        ASSERT_EQ(reports_.size(), 1u) << bad;
        EXPECT_EQ(reports_[0], "A line of \"" + ini.string() +
                                   "\" could not be read; its setting keeps its value: \"" + bad + "\" (" +
                                   reports_[0].substr(reports_[0].rfind(" (") + 2));
    }

    // a key given twice: the first value taken holds, the later line is told
    test_support::WriteAll(ini, "FOV = 40\r\nFOV = 50\r\nViewWidth = 40\r\nViewHeight = 30\r\n");
    reports_.clear();
    LoadJobViewSettings(doc, ini.string());
    EXPECT_EQ(doc.Camera.FOV, 40.0f);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("\"FOV = 50\" (line 1 gave it already)"), std::string::npos) << reports_[0];
    // so does a side of the size, before any pass
    test_support::WriteAll(ini, "ViewWidth = 40\r\nViewWidth = 99\r\nViewHeight = 30\r\n");
    LoadJobViewSettings(doc, ini.string());
    EXPECT_FALSE(control.StopRequested.load());
    EXPECT_EQ(doc.Camera.ViewWidth, 40);
    doc.Camera.FOV = 42.5f;
    ApplyFieldOfView(doc.Camera);

    // a line longer than any setting is left out and told by its start
    const std::string huge = "FOV = " + std::string(100000, '7');
    test_support::WriteAll(ini, huge + "\r\nViewWidth = 40\r\nViewHeight = 30\r\n");
    reports_.clear();
    LoadJobViewSettings(doc, ini.string());
    EXPECT_FALSE(control.StopRequested.load());
    EXPECT_EQ(doc.Camera.FOV, 42.5f);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "A line of \"" + ini.string() + "\" is too long and was left out: \"" +
                               QuotedStart(huge) + "\"");

    // a size that is no size, or none the slave can hold, ends the job
    // before anything of it is taken, and is told
    const struct
    {
        std::string lines, told;
    } sizes[] = {
        {"ViewWidth = wide\r\nViewHeight = 30", "\"ViewWidth = wide\" ("},
        {"ViewWidth = 40\r\nViewHeight = 0", "\"ViewHeight = 0\" ("},
        {"ViewWidth = -5\r\nViewHeight = 30", "\"ViewWidth = -5\" ("},
        {"ViewWidth = abc\r\nViewHeight = 30", "\"ViewWidth = abc\" ("},
        {"ViewWidth = 99999999999999999999\r\nViewHeight = 30", "\"ViewWidth = 99999999999999999999\" ("},
        {"ViewWidth = 99999\r\nViewHeight = 30", "\"ViewWidth = 99999\" ("},
        {"ViewWidth = 65535\r\nViewHeight = 65535", "65535 x 65535 is larger than the render buffers hold"},
        {"ViewWidth = 40", "no render size"},
        {"FOV = 30", "no render size"},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.lines);
        control.StopRequested = false;
        test_support::WriteAll(ini, c.lines + "\r\nFOV = 30\r\n");
        reports_.clear();
        LoadJobViewSettings(doc, ini.string());
        EXPECT_TRUE(control.StopRequested.load());
        EXPECT_EQ(doc.Camera.ViewWidth, 40);
        EXPECT_EQ(doc.Camera.FOV, 42.5f);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].rfind("Job refused: ", 0), 0u) << reports_[0];
        EXPECT_NE(reports_[0].find(c.told), std::string::npos) << reports_[0];
    }
    control.StopRequested = false;
    SetCamera(doc, TVec3{}, TVec3{});
    doc.Camera.FOV = 60;
    ApplyFieldOfView(doc.Camera);
}

TEST_F(JobFolderTest, JobCarriesTheWholeSettingsFileWithItsPicturesInTheJob)
{
    InstallHeadlessApp(doc);
    MainState.ModelFileName = model_.string();
    doc.Settings.ShowWatermark = true;
    doc.Settings.WatermarkFileName = (base_ / "pictures" / "bg.png").string();
    SetRenderSize(doc, 40, 30);
    doc.Settings.Gamma = 1.7f;
    JobSettingsWriter() = JobSettingsLines;
    ASSERT_TRUE(PrepareSharedScene(doc)) << (reports_.empty() ? "" : reports_.back());
    const fs::path ini = Job() / "house.ini";
    std::istringstream lines(ReadAll(ini));
    std::string line, background;
    bool gamma = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // the model's copy names the materials' pictures
        EXPECT_EQ(line.find("TextureFileName"), std::string::npos) << line;
        EXPECT_EQ(line.find("NormalFileName"), std::string::npos) << line;
        if (line.rfind("WatermarkFileName", 0) == 0) background = line.substr(line.find('=') + 1);
        gamma = gamma || line.rfind("Gamma", 0) == 0;
    }
    EXPECT_TRUE(gamma); // more than the view
    // the background by its copy, named from the job's folder
    while (!background.empty() && background.front() == ' ')
        background.erase(0, 1);
    ASSERT_FALSE(background.empty());
    EXPECT_FALSE(fs::path(background).is_absolute()) << background;
    EXPECT_TRUE(fs::exists(Job() / background)) << background;

    // a slave reads it back whole
    SetRenderSize(doc, 8, 8);
    doc.Settings.Gamma = 1.0f;
    LoadJobSettings(doc, ini.string());
    EXPECT_EQ(doc.Camera.ViewWidth, 40);
    EXPECT_EQ(doc.Camera.ViewHeight, 30);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f);
}

// A job folder that is the model's own (a model opened from the shared
// folder) never gets the job's material library written over the one the
// model reads: the job ends, naming both, and the library stays as it was.
// Once the job's copy, its picture lines rewritten, replaced the user's.
TEST_F(JobFolderTest, TheJobNeverReplacesTheLibraryTheModelReads)
{
    const fs::path own = base_ / "share" / "house";
    const std::string library = ReadAll(base_ / "models" / "house.mtl");
    test_support::WriteAll(own / "house.cmz", "model");
    test_support::WriteAll(own / "house.mtl", library);
    MainState.ModelFileName = (own / "house.cmz").string();
    EXPECT_FALSE(PrepareSharedScene(doc));
    EXPECT_EQ(ReadAll(own / "house.mtl"), library);
    ASSERT_FALSE(reports_.empty());
    EXPECT_NE(
        reports_.back().find("it is the material library \"" + (own / "house.mtl").string() + "\" itself."),
        std::string::npos)
        << reports_.back();
}

// Each file a job copies gets a name of its own in the job folder: two
// textures of one file name (one named by a path inside the shared folder,
// where the job's copies go, one beside the model, and one more whose name
// differs only in letter case) never share a copy, the user's picture in
// the shared folder is its own copy and is never replaced, and the job's
// settings point the materials whose copies were named apart at them. Once
// the copy of the one beside the model replaced the user's picture in the
// shared folder, without a word, and both materials rendered it.
TEST_F(JobFolderTest, TexturesOfOneNameGetCopiesOfTheirOwn)
{
    const auto picture = [](int width) {
        const std::vector<uint8_t> png = TXKTSingleImage(width, 1).SaveToMemory("png");
        return std::string(png.begin(), png.end());
    };
    test_support::WriteAll(base_ / "models" / "tex" / "wood.png", picture(2));
    test_support::WriteAll(Job() / "tex" / "wood.png", picture(3));
    test_support::WriteAll(base_ / "pictures" / "WOOD.PNG", picture(4));
    for (const auto& [name, texture] :
         {std::pair<std::string, std::string>{"oak", (Job() / "tex" / "wood.png").string()},
          {"pine", (base_ / "pictures" / "WOOD.PNG").string()}}) {
        auto m = std::make_unique<TMaterial>(name);
        m->HasTexture = true;
        m->TextureFileName = texture;
        doc.Scene.Materials.Add(std::move(m));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first job" : "the same job again");
        ASSERT_TRUE(PrepareSharedScene(doc)) << (reports_.empty() ? "" : reports_.back());
        EXPECT_EQ(ReadAll(Job() / "tex" / "wood.png"), picture(3));
        EXPECT_EQ(ReadAll(Job() / "tex" / "wood-2.png"), picture(2));
        EXPECT_EQ(ReadAll(Job() / "tex" / "WOOD-3.PNG"), picture(4));
        const std::string ini = ReadAll(Job() / "house.ini");
        EXPECT_NE(ini.find("[MATERIAL=BEGIN]\r\nName = wood\r\nTextureFileName = tex/wood-2.png\r\n"
                           "[MATERIAL=END]\r\n"),
                  std::string::npos)
            << ini;
        EXPECT_NE(ini.find("[MATERIAL=BEGIN]\r\nName = pine\r\nTextureFileName = tex/WOOD-3.PNG\r\n"
                           "[MATERIAL=END]\r\n"),
                  std::string::npos)
            << ini;
        EXPECT_EQ(ini.find("Name = oak"), std::string::npos) << ini;
    }
    // a slave takes each material's own copy from the job's settings (their
    // blocks: the test's own lines name no pictures it could read)
    InstallHeadlessApp(doc);
    const std::string ini = ReadAll(Job() / "house.ini");
    test_support::WriteAll(Job() / "blocks.ini", ini.substr(ini.find("[MATERIAL")));
    LoadJobSettings(doc, (Job() / "blocks.ini").string());
    EXPECT_EQ(FindMaterial(doc.Scene.Materials, "wood")->TextureFileName,
              (Job() / "tex" / "wood-2.png").string());
    EXPECT_EQ(FindMaterial(doc.Scene.Materials, "wood")->TextureWidth, 2);
    EXPECT_EQ(FindMaterial(doc.Scene.Materials, "pine")->TextureFileName,
              (Job() / "tex" / "WOOD-3.PNG").string());
    EXPECT_EQ(FindMaterial(doc.Scene.Materials, "pine")->TextureWidth, 4);
}

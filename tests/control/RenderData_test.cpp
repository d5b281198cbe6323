#include "control/RenderData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <shared_mutex>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/MainLifeCycle.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "store/AtomicFile.h"
#include "store/Registry.h"
#include "tests/common/FileFaults.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/ReadBack.h"
#include "tests/common/StubIntegrator.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// The window the headless app installed.
THeadlessMainWindow& DataWin()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

// Little-endian bytes of a render data file, built by hand.
struct TBytes
{
    std::vector<uint8_t> b;
    TBytes& Text(const char* s)
    {
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
    template <class T> TBytes& Put(T v)
    {
        uint8_t raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        b.insert(b.end(), raw, raw + sizeof v);
        return *this;
    }
    TBytes& Header(int32_t w, int32_t h, int32_t passes, int64_t total, int32_t n)
    {
        return Put(w).Put(h).Put(passes).Put(total).Put(n);
    }
    TBytes& Sum(float r, float g, float bl, float a) { return Put(r).Put(g).Put(bl).Put(a); }
};

class RenderDataFile : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        MainState.ModelFileName = dir_ + "/model.cmz";
        MainState.SettingsFileName = dir_ + "/model.cfg";
    }
    void TearDown() override { StopRenderingAndWait(doc); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A render of w x h with distinct sums and counts in the buffers.
    void FillBuffers(int32_t w, int32_t h, int32_t passes)
    {
        SetRenderSize(doc, w, h);
        PrepareRenderPass(doc);
        for (int32_t i = 0; i < w * h; ++i) {
            doc.Session().Film.AccumBuffer[size_t(i)] =
                TVec4{0.5f * float(i) + 0.125f, float(i % 7) / 3.0f, 1e-3f * float(i), 0.25f};
            doc.Session().Film.SampleCounts[size_t(i)] = passes - (i % 3);
        }
        doc.State.PassCount = passes;
        PhotonPassTotal = 0x0102030405060708LL;
    }
    // A render of a model in "work", and its earlier render data and
    // settings there, which Reset writes back.
    struct TEarlierPair
    {
        std::string work, data, settings;
        void Reset() const
        {
            test_support::WriteAll(data, "earlier render");
            test_support::WriteAll(settings, "earlier settings");
        }
    };
    TEarlierPair EarlierPair()
    {
        const std::string work = Path("work");
        std::filesystem::create_directories(work);
        MainState.ModelFileName = work + "/model.cmz";
        FillBuffers(3, 2, 4);
        TEarlierPair pair{work, work + "/model.cdz", work + "/model.cdz.cfg"};
        pair.Reset();
        return pair;
    }
    test_support::TTestFolder folder_; // also the settings store's
    const std::string dir_ = folder_.Path();
};

TEST_F(RenderDataFile, WrittenAndReadBackBitForBit)
{
    FillBuffers(7, 5, 12);
    const std::vector<TVec4> sums = doc.Session().Film.AccumBuffer;
    const std::vector<int32_t> counts = doc.Session().Film.SampleCounts;
    WriteRenderDataFile(doc, Path("r.cdz"));
    EXPECT_EQ(std::filesystem::file_size(Path("r.cdz")), 30u + 20u * 35u);

    SetRenderSize(doc, 3, 3); // another render meanwhile
    PrepareRenderPass(doc);
    doc.State.PassCount = 1;
    PhotonPassTotal = 0;
    RenderDataOpenFileName = Path("r.cdz");
    ASSERT_TRUE(ReadRenderData(doc, true));
    EXPECT_EQ(doc.Camera.ViewWidth, 7);
    EXPECT_EQ(doc.Camera.ViewHeight, 5);
    EXPECT_EQ(doc.State.PassCount.load(), 12);
    EXPECT_EQ(PhotonPassTotal.load(), 0x0102030405060708LL);
    ASSERT_EQ(doc.Session().Film.AccumBuffer.size(), sums.size());
    EXPECT_EQ(std::memcmp(doc.Session().Film.AccumBuffer.data(), sums.data(), sums.size() * sizeof(TVec4)),
              0);
    EXPECT_EQ(doc.Session().Film.SampleCounts, counts);
    // the next pass start continues the samples instead of clearing them
    EXPECT_EQ(doc.State.RestartPending.load(), -1);
    EXPECT_TRUE(doc.State.KeepRenderBuffer.load());
    EXPECT_TRUE(MainState.RenderDataPending.load());
    // in the words the running render's count is said in
    EXPECT_EQ(DataWin().Snapshot().statusPanels[1], "12 samples");
    // RowBuffer holds the averages the picture is developed from
    const float r = float(1.0 / double(counts[8]));
    EXPECT_EQ(doc.Session().Film.RowBuffer[1][1].x, sums[8].x * r);
    EXPECT_EQ(HeadlessFileUi().Count("openRender"), 0);
}

// A render read back goes on from the time it had rendered: its settings
// beside it keep that time, the status says it at once, and the clock goes
// on from there (it once began again at 0). Render data without that time
// (made before it was kept, or with a time that is no number) begins at 0.
TEST_F(RenderDataFile, ARenderReadBackGoesOnFromItsTime)
{
    FillBuffers(4, 3, 10);
    const uint32_t now = GetTickCount32();
    RunState.RenderStartTick = now - 3725 * 1000; // ended 1 hr 2 min 5 s after its start
    RunState.PauseTick = now;
    WriteRenderDataFile(doc, Path("t.cdz"));
    EXPECT_EQ(RenderTimeOf(Path("t.cdz")), 3725u);
    const std::string settings = test_support::ReadAll(Path("t.cdz.cfg"));
    EXPECT_NE(settings.find("RenderTime = 3725\r\n"), std::string::npos);

    RunState.RenderStartTick = GetTickCount32();
    RunState.PauseTick = 0;
    RenderDataOpenFileName = Path("t.cdz");
    ASSERT_TRUE(ReadRenderData(doc, true));
    EXPECT_EQ(DataWin().Snapshot().statusPanels[0], " 1 hr  2 mins  5 secs");
    const uint32_t elapsed = RenderElapsedMs(doc);
    EXPECT_GE(elapsed, 3725u * 1000);
    EXPECT_LT(elapsed, 3726u * 1000);
    // Render goes on from it: the elapsed time is the loaded one and what follows
    acQuickRenderExecute(doc);
    EXPECT_GE(GetTickCount32() - RunState.RenderStartTick.load(), 3725u * 1000);
    StopRenderingAndWait(doc);

    for (const char* line : {"", "RenderTime = abc\r\n", "RenderTime = -5\r\n"}) {
        test_support::WriteAll(Path("t.cdz.cfg"), std::string("RenderedModel = x\r\n") + line);
        EXPECT_EQ(RenderTimeOf(Path("t.cdz")), 0u) << line;
    }
}

TEST_F(RenderDataFile, OlderLayoutsAreRead)
{
    TFilm& film = doc.Session().Film;
    // "cdx117": any three digits, any letter case, the current layout
    WriteBytes("lower.cdz", TBytes().Text("cdx117").Header(1, 1, 3, 9, 1).Sum(3, 6, 9, 0).Put(int32_t(2)).b);
    TRenderData d = DecodeRenderData(test_support::ReadBack(Path("lower.cdz"), 1 << 20), false);
    EXPECT_EQ(d.Counts, std::vector<int32_t>{2});
    EXPECT_EQ(d.PhotonPassTotal, 9);

    // headerless: 16-byte records whose count is the pass count
    WriteBytes("plain.cdz", TBytes().Header(2, 1, 4, 0, 2).Sum(4, 8, 12, 4).Sum(2, 2, 2, 2).b);
    RenderDataOpenFileName = Path("plain.cdz");
    ASSERT_TRUE(ReadRenderData(doc, true));
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{4, 4}));
    const TVec4 a = film.RowBuffer[0][0], b = film.RowBuffer[0][1];
    EXPECT_EQ((std::vector<float>{a.x, a.y, a.z, a.w}), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ((std::vector<float>{b.x, b.y, b.z, b.w}), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));

    // ".CVZ" in capitals: 28-byte records, the sum in their last 16 bytes;
    // with the magic too, the counts are the pass count
    for (bool magic : {false, true}) {
        TBytes f;
        if (magic) f.Text("CDX303");
        f.Header(1, 1, 5, 0, 1).Put(int32_t(-1)).Put(int32_t(-1)).Put(int32_t(-1)).Sum(10, 20, 30, 0);
        WriteBytes("old.CVZ", f.b);
        RenderDataOpenFileName = Path("old.CVZ");
        ASSERT_TRUE(ReadRenderData(doc, true)) << magic;
        EXPECT_EQ(film.AccumBuffer[0].y, 20.0f);
        EXPECT_EQ(film.SampleCounts[0], 5);
    }
}

// Pixels without samples (a render stopped early, a headerless file of 0
// passes) are taken, and show black instead of dividing by zero.
TEST_F(RenderDataFile, PixelsWithoutSamplesShowBlack)
{
    TFilm& film = doc.Session().Film;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> counts;
    };
    const Case cases[] = {
        {"a count of 0",
         TBytes()
             .Text("CDX303")
             .Header(2, 1, 2, 0, 2)
             .Sum(5, 5, 5, 5)
             .Put(int32_t(0))
             .Sum(2, 4, 6, 8)
             .Put(int32_t(2))
             .b,
         {0, 2}},
        {"no passes, no magic", TBytes().Header(2, 1, 0, 0, 2).Sum(5, 5, 5, 5).Sum(2, 4, 6, 8).b, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("few.cdz", c.bytes);
        RenderDataOpenFileName = Path("few.cdz");
        ASSERT_TRUE(ReadRenderData(doc, true));
        EXPECT_EQ(film.SampleCounts, c.counts);
        EXPECT_EQ(film.AccumBuffer[0].x, 5.0f); // the sum is kept as it was
        EXPECT_EQ(film.RowBuffer[0][0].x, 0.0f);
        EXPECT_EQ(film.RowBuffer[0][0].w, 0.0f);
        EXPECT_EQ(film.RowBuffer[0][1].y, c.counts[1] ? 2.0f : 0.0f);
    }
}

TEST_F(RenderDataFile, BadFilesAreRefusedAndTheRenderGoesOn)
{
    TFilm& film = doc.Session().Film;
    const auto good = [] { return TBytes().Text("CDX303").Header(2, 1, 1, 0, 2); };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"header cut short", TBytes().Text("CDX303").Put(int32_t(2)).b},
        {"pixels cut short", good().Sum(1, 1, 1, 1).Put(int32_t(1)).Sum(1, 1, 1, 1).b},
        {"longer than the header says",
         good().Sum(1, 1, 1, 1).Put(int32_t(1)).Sum(1, 1, 1, 1).Put(int32_t(1)).Put(int32_t(0)).b},
        {"N other than width x height", TBytes().Text("CDX303").Header(2, 2, 1, 0, 2).b},
        {"zero size", TBytes().Text("CDX303").Header(0, 0, 1, 0, 0).b},
        {"negative size", TBytes().Text("CDX303").Header(-2, -1, 1, 0, 2).b},
        {"huge counts", TBytes().Text("CDX303").Header(16384, 16384, 1, 0, 16384 * 16384).b},
        {"huge side", TBytes().Text("CDX303").Header(1 << 30, 1, 1, 0, 1 << 30).b},
        {"negative pass count",
         TBytes().Text("CDX303").Header(1, 1, -3, 0, 1).Sum(1, 1, 1, 1).Put(int32_t(1)).b},
        {"negative sample count",
         TBytes().Text("CDX303").Header(1, 1, 3, 0, 1).Sum(1, 1, 1, 1).Put(int32_t(-1)).b},
        {"not a number",
         TBytes().Text("CDX303").Header(1, 1, 3, 0, 1).Sum(std::nanf(""), 1, 1, 1).Put(int32_t(1)).b},
        // what the passes add to them would not stay a number, or no sample
        // ever made them
        {"a sum its samples cannot make",
         TBytes().Text("CDX303").Header(1, 1, 3, 0, 1).Sum(3e38f, 1, 1, 1).Put(int32_t(1)).b},
        {"a negative sum", TBytes().Text("CDX303").Header(1, 1, 3, 0, 1).Sum(1, -1, 1, 1).Put(int32_t(1)).b},
        {"a sum its passes cannot make, no magic", TBytes().Header(1, 1, 2, 0, 1).Sum(1, 1, 3e38f, 1).b},
        {"bad magic", TBytes().Text("XYZ303").Header(2, 1, 1, 0, 2).b},
    };
    FillBuffers(4, 3, 6);
    const std::vector<TVec4> sums = film.AccumBuffer;
    const std::vector<int32_t> counts = film.SampleCounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("bad.cdz", c.bytes);
        RenderDataOpenFileName = Path("bad.cdz");
        EXPECT_THROW(ReadRenderData(doc, true), ERenderDataError);
        EXPECT_EQ(doc.Camera.ViewWidth, 4);
        EXPECT_EQ(doc.State.PassCount.load(), 6);
        EXPECT_EQ(film.SampleCounts, counts);
        EXPECT_EQ(std::memcmp(film.AccumBuffer.data(), sums.data(), sums.size() * sizeof(TVec4)), 0);
        EXPECT_FALSE(MainState.RenderDataPending.load());
    }
    // at a model load the file is reported and the model renders afresh
    WriteBytes("model.cdz", cases[2].bytes);
    MainState.RenderDataPending = true;
    EXPECT_TRUE(LoadModelRenderData(doc));
    EXPECT_FALSE(MainState.RenderDataPending.load());
    ASSERT_EQ(DataWin().Snapshot().dialogs.size(), 1u);
    EXPECT_NE(DataWin().Snapshot().dialogs[0].find("cut short"), std::string::npos);
}

TEST_F(RenderDataFile, AgeQuestionsAndTheOpenDialog)
{
    FillBuffers(2, 2, 3);
    WriteRenderDataFile(doc, Path("r.cdz"));
    // the model and the settings file are newer than the render data
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(Path("r.cdz"), old);
    std::ofstream(MainState.ModelFileName) << "x";
    auto& window = DataWin();
    window.SetDialogResult(mrNo);
    HeadlessFileUi().openRenderAnswer = Path("r.cdz");
    EXPECT_FALSE(ReadRenderData(doc, false));
    EXPECT_EQ(HeadlessFileUi().Last("openRender")->fileName, "model.cdz");
    EXPECT_EQ(HeadlessFileUi().Last("openRender")->folder, "");
    ASSERT_EQ(window.Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(window.Snapshot().dialogs[0],
              "This render file is older than the loaded model file.\r\n\r\nLoad render data anyway?");
    // Yes to the model question; no settings file: no second question
    window.Clear();
    window.SetDialogResult(mrYes);
    EXPECT_TRUE(ReadRenderData(doc, false));
    EXPECT_EQ(window.Snapshot().dialogs.size(), 1u);
    // with a newer settings file the second question follows
    std::ofstream(MainState.SettingsFileName) << "x";
    window.Clear();
    EXPECT_TRUE(ReadRenderData(doc, false));
    ASSERT_EQ(window.Snapshot().dialogs.size(), 2u);
    EXPECT_NE(window.Snapshot().dialogs[1].find("older than the loaded settings file"), std::string::npos);
    // cancelled: nothing read
    HeadlessFileUi().openRenderAnswer.reset();
    EXPECT_FALSE(ReadRenderData(doc, false));
}

TEST_F(RenderDataFile, SaveDialogRemembersTheNameForTheModel)
{
    FillBuffers(2, 2, 3);
    auto& ui = HeadlessFileUi();
    ui.saveRenderAnswer = Path("first.cdz");
    HeadlessMainForm().hintText.clear();
    SaveRenderDataAs(doc);
    EXPECT_EQ(ui.Last("saveRender")->folder, dir_ + "/");
    EXPECT_EQ(ui.Last("saveRender")->fileName, "model.cdz");
    EXPECT_TRUE(std::filesystem::exists(Path("first.cdz")));
    // the hint line says where it went
    EXPECT_EQ(HeadlessMainForm().hintText, "Render data saved to \"" + Path("first.cdz") + "\".");
    EXPECT_EQ(ui.waitCursorDepth, 0);
    ui.saveRenderAnswer.reset();
    SaveRenderDataAs(doc);
    EXPECT_EQ(ui.Last("saveRender")->folder, dir_ + "/");
    EXPECT_EQ(ui.Last("saveRender")->fileName, "first.cdz");
    // another model: its own folder and name again
    SaveRenderDialogTag = 0;
    MainState.ModelFileName = "/elsewhere/other.cmz";
    SaveRenderDataAs(doc);
    EXPECT_EQ(ui.Last("saveRender")->folder, "/elsewhere/");
    EXPECT_EQ(ui.Last("saveRender")->fileName, "other.cdz");
    // nothing rendered: nothing to save, said so
    SetRenderSize(doc, 5, 5);
    doc.Session().Film.AccumBuffer.clear();
    ui.saveRenderAnswer = Path("none.cdz");
    HeadlessMainForm().hintText.clear();
    EXPECT_THROW(SaveRenderDataAs(doc), ERenderDataError);
    EXPECT_FALSE(std::filesystem::exists(Path("none.cdz")));
    EXPECT_EQ(HeadlessMainForm().hintText, "");
}

TEST_F(RenderDataFile, AutosaveWritesBesideTheModelAndNeverWaitsForTheLock)
{
    TFilm& film = doc.Session().Film;
    FillBuffers(3, 2, 4);
    const std::string beside = Path("model.cdz");
    MainState.AutoSaveInterval = 600;
    MainState.AutoSaveCountdown = 0;
    MainState.AutoSaveEnabled = false;
    AutoSaveRenderData(doc);
    EXPECT_FALSE(std::filesystem::exists(beside));

    MainState.AutoSaveEnabled = true;
    NetPendingUpdates = 1; // a network update is outstanding
    AutoSaveRenderData(doc);
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 0);
    NetPendingUpdates = 0;

    {
        // a save holds the buffer (on another thread): postponed, not waited for
        std::shared_mutex& lock = film.RenderBufferLock;
        std::thread holder;
        std::atomic<bool> held{false}, release{false};
        holder = std::thread([&] {
            std::unique_lock g(lock);
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AutoSaveRenderData(doc);
        release = true;
        holder.join();
    }
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 0);

    AutoSaveRenderData(doc);
    ASSERT_TRUE(std::filesystem::exists(beside));
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 600);
    TRenderData d = DecodeRenderData(test_support::ReadBack(beside, 1 << 20), false);
    EXPECT_EQ(d.Counts, film.SampleCounts);
}

// "Save render data as..." and the autosave, failed at each of their file
// operations in turn (and with the disk filling up at each write): the
// earlier render data and its settings stay byte for byte, nothing staged
// is left, and the user is told what failed and that both were kept (the
// autosave once, until it succeeds again). Once a settings file that could
// not be written removed the earlier one, and the render data was replaced
// all the same.
// A save of the render data and its settings killed between the two (the
// data in place, the settings not yet) leaves both whole, the open of the
// render data says that the pair holds new and earlier files mixed, and the
// next save clears all the kill left: the earlier data's only copy too.
// Once that copy stayed for good and the open said nothing.
TEST_F(RenderDataFile, APairStoppedPartWayIsToldAtItsOpenAndClearedByTheNextSave)
{
    const TEarlierPair pair = EarlierPair();
    WriteRenderDataFile(doc, pair.data);
    const pid_t child = ::fork();
    if (child == 0) {
        // killed before the settings are put in place
        struct TKill : IFileFaults
        {
            std::string settings;
            int Before(TFileOp op, const std::string& path) override
            {
                if (op == TFileOp::Rename && path == settings) ::_exit(0);
                return 0;
            }
        } kill;
        kill.settings = pair.settings;
        FileFaults().store(&kill);
        doc.State.PassCount = 9;
        WriteRenderDataFile(doc, pair.data);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(test_support::StagingLeftovers(pair.work).empty());
    DataWin().Clear();
    HeadlessFileUi().openRenderAnswer = pair.data;
    ASSERT_TRUE(ReadRenderData(doc, false));
    EXPECT_EQ(doc.State.PassCount.load(), 9);
    const auto dialogs = DataWin().Snapshot().dialogs;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "The files \"" + pair.data + "\" and \"" + pair.settings +
                              "\" were saved together, but that save was stopped part way: \"" + pair.data +
                              "\" holds what it saved, \"" + pair.settings + "\" what it held before.");
    WriteRenderDataFile(doc, pair.data);
    EXPECT_EQ(test_support::StagingLeftovers(pair.work), std::vector<std::string>{});
    DataWin().Clear();
    ASSERT_TRUE(ReadRenderData(doc, false));
    EXPECT_TRUE(DataWin().Snapshot().dialogs.empty());
    HeadlessFileUi().openRenderAnswer.reset();
}

TEST_F(RenderDataFile, SavesFailAtEveryStepWithTheEarlierPairKept)
{
    const TEarlierPair pair = EarlierPair();
    const std::string &work = pair.work, &data = pair.data, &settings = pair.settings;
    const auto reset = [&] { pair.Reset(); };
    const auto before = test_support::FolderSnapshot(work);
    auto& window = DataWin();
    // the autosave may replace the earlier files (asked once)
    window.SetDialogResult(mrYes);
    MainState.AutoSaveEnabled = true;
    MainState.AutoSaveInterval = 600;

    for (const bool autosave : {false, true}) {
        SCOPED_TRACE(autosave ? "autosave" : "save render data as");
        bool toldSinceSuccess = false;
        std::string thrown;
        const auto save = [&] {
            window.Clear();
            thrown.clear();
            if (autosave) {
                MainState.AutoSaveCountdown = 0;
                AutoSaveRenderData(doc);
                return;
            }
            HeadlessFileUi().saveRenderAnswer = data;
            try {
                SaveRenderDataAs(doc);
            } catch (const std::exception& e) {
                thrown = e.what();
            }
        };
        test_support::ForEachFailingStep(work, reset, save, [&](const test_support::TFailedStep& step) {
            std::vector<std::string> dialogs = window.Snapshot().dialogs;
            std::erase_if(dialogs,
                          [](const std::string& d) { return d.find("did not make") != std::string::npos; });
            const bool whole = test_support::ReadAll(data) != "earlier render";
            if (whole) {
                // only a clean-up after both files were in place failed
                EXPECT_TRUE(step.FailedCleanUp());
                EXPECT_EQ(DecodeRenderData(test_support::ReadBack(data, 1 << 20), false).Counts,
                          doc.Session().Film.SampleCounts);
                EXPECT_NE(test_support::ReadAll(settings).find("ViewWidth = 3"), std::string::npos);
                EXPECT_TRUE(dialogs.empty());
                toldSinceSuccess = false;
                return;
            }
            EXPECT_EQ(test_support::FolderSnapshot(work), before);
            const std::string message = autosave ? (dialogs.empty() ? std::string() : dialogs[0]) : thrown;
            if (autosave && toldSinceSuccess) {
                EXPECT_TRUE(dialogs.empty());
            } else {
                EXPECT_NE(message.find("Cannot save \""), std::string::npos) << message;
                EXPECT_NE(message.find("The earlier \"" + data + "\" and \"" + settings +
                                       "\" were kept as they were."),
                          std::string::npos)
                    << message;
            }
            toldSinceSuccess = autosave;
            EXPECT_TRUE(test_support::StagingLeftovers(work).empty());
        });
    }
}

// "Save render data as..." failing from some step on, with all it does to
// put the earlier files back failing too (the disk went away): the message
// says truly what the render data and its settings hold, and the earlier
// copy of one it could not put back stays, under the name it gives, through
// the saves after it. Once it said the earlier files "were kept as they
// were" while the render data held the new samples, and the next save
// removed the only earlier copy.
TEST_F(RenderDataFile, AFailedUndoTellsWhatEachFileHoldsAndKeepsTheEarlierCopy)
{
    const TEarlierPair pair = EarlierPair();
    const std::string &work = pair.work, &data = pair.data, &settings = pair.settings;
    const auto reset = [&] { pair.Reset(); };
    std::string thrown;
    const auto save = [&] {
        thrown.clear();
        HeadlessFileUi().saveRenderAnswer = data;
        try {
            SaveRenderDataAs(doc);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
    };
    int told = 0;
    test_support::ForEachFailingFrom(work, reset, save, [&](const test_support::TFailedStep& step) {
        if (thrown.empty()) {
            EXPECT_TRUE(step.FailedCleanUp());
            return;
        }
        told += thrown.find("could not be put back") != std::string::npos;
        const auto copies = test_support::ExpectToldTruly(
            thrown, {{data, "earlier render", std::nullopt}, {settings, "earlier settings", std::nullopt}});
        test_support::ExpectCopiesOutliveTheNextSaves(copies, [&] {
            save();
            return thrown;
        });
    });
    EXPECT_GT(told, 0) << "no run failed where the undo could not put the render data back";
}

// Render data saved through a link goes to the link's target (the link
// stays), keeps the earlier file's mode, and a read-only file is refused
// with a word instead of replaced: once it became a new file of mode 0644.
TEST_F(RenderDataFile, SavesKeepLinksModesAndReadOnlyFiles)
{
    namespace fs = std::filesystem;
    FillBuffers(3, 2, 4);
    test_support::WriteAll(Path("kept/r.cdz"), "earlier render");
    ::chmod(Path("kept/r.cdz").c_str(), 0600);
    fs::create_symlink("kept/r.cdz", Path("r.cdz"));
    HeadlessFileUi().saveRenderAnswer = Path("r.cdz");
    SaveRenderDataAs(doc);
    EXPECT_TRUE(fs::is_symlink(Path("r.cdz")));
    EXPECT_EQ(DecodeRenderData(test_support::ReadBack(Path("kept/r.cdz"), 1 << 20), false).PassCount, 4);
    EXPECT_EQ(fs::status(Path("kept/r.cdz")).permissions(), fs::perms(0600));

    ::chmod(Path("kept/r.cdz").c_str(), 0444);
    const std::string earlier = test_support::ReadAll(Path("kept/r.cdz"));
    const std::string settings = test_support::ReadAll(Path("r.cdz.cfg"));
    doc.State.PassCount = 9;
    try {
        SaveRenderDataAs(doc);
        ADD_FAILURE() << "a read-only render data file was replaced";
    } catch (const EFileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save \"" + Path("r.cdz") +
                                             "\": it is read-only. The earlier \"" + Path("r.cdz") +
                                             "\" and \"" + Path("r.cdz.cfg") + "\" were kept as they were.");
    }
    EXPECT_EQ(test_support::ReadAll(Path("kept/r.cdz")), earlier);
    EXPECT_EQ(test_support::ReadAll(Path("r.cdz.cfg")), settings);
    EXPECT_EQ(fs::status(Path("kept/r.cdz")).permissions(), fs::perms(0444));

    // a render data file with a second name: saved, and the user is told
    ::chmod(Path("kept/r.cdz").c_str(), 0644);
    fs::create_hard_link(Path("kept/r.cdz"), Path("second.cdz"));
    DataWin().Clear();
    SaveRenderDataAs(doc);
    HeadlessMainLoop().RunPending();
    EXPECT_EQ(DataWin().Snapshot().dialogs,
              std::vector<std::string>{"\"" + Path("r.cdz") +
                                       "\" was saved as a new file: the other name (hard link) it had "
                                       "keeps the earlier content."});
    EXPECT_EQ(test_support::ReadAll(Path("second.cdz")), earlier);
}

// An autosave replaces no render data that this render did not write (or go
// on from) without asking once: once a 200-pass render saved beside the
// model went at the first autosave of a new render.
TEST_F(RenderDataFile, AutosaveAsksOnceBeforeReplacingRenderDataItDidNotMake)
{
    FillBuffers(3, 2, 4);
    const std::string beside = Path("model.cdz");
    test_support::WriteAll(beside, "a 200-pass render the user saved");
    MainState.AutoSaveEnabled = true;
    MainState.AutoSaveInterval = 600;
    auto& window = DataWin();
    window.SetDialogResult(mrNo);
    for (int i = 0; i < 2; ++i) {
        MainState.AutoSaveCountdown = 0;
        AutoSaveRenderData(doc);
        EXPECT_EQ(test_support::ReadAll(beside), "a 200-pass render the user saved");
        EXPECT_EQ(MainState.AutoSaveCountdown.load(), 600); // not tried again at every pass end
    }
    ASSERT_EQ(window.Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(window.Snapshot().dialogs[0], "\"" + beside +
                                                "\" holds render data that this render did not make.\r\n\r\n"
                                                "Let the autosave replace it with this render?");

    // another model: asked again; yes, and from then on its own file is replaced without asking
    ForgetRenderDataFiles();
    window.Clear();
    window.SetDialogResult(mrYes);
    MainState.AutoSaveCountdown = 0;
    AutoSaveRenderData(doc);
    EXPECT_EQ(window.Snapshot().dialogs.size(), 1u);
    EXPECT_EQ(DecodeRenderData(test_support::ReadBack(beside, 1 << 20), false).PassCount, 4);
    ForgetRenderDataFiles();
    window.Clear();
    SaveRenderDialogTag = 0;
    HeadlessFileUi().saveRenderAnswer = beside; // saved by the user for this render
    SaveRenderDataAs(doc);
    doc.State.PassCount = 5;
    MainState.AutoSaveCountdown = 0;
    AutoSaveRenderData(doc);
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
    EXPECT_EQ(DecodeRenderData(test_support::ReadBack(beside, 1 << 20), false).PassCount, 5);

    // a render data file this render went on from is its own too
    ForgetRenderDataFiles();
    RenderDataOpenFileName = beside;
    ASSERT_TRUE(ReadRenderData(doc, true));
    doc.State.PassCount = 6;
    MainState.AutoSaveCountdown = 0;
    AutoSaveRenderData(doc);
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
    EXPECT_EQ(DecodeRenderData(test_support::ReadBack(beside, 1 << 20), false).PassCount, 6);
}

// A window whose dialogs wait in a loop of their own, as the toolkit's do:
// while one is open, `whileOpen` runs once (what a timer, a pass end, a
// network event or a worker report does meanwhile). It counts the dialogs
// of one text open at once.
class TWaitingWindow : public THeadlessMainWindow
{
  public:
    std::function<void()> whileOpen;
    std::map<std::string, int> open;
    int most = 0;

  protected:
    TModalResult DoShowMessageDialog(const std::string& text, TMsgDlgType kind,
                                     TMsgDlgButtons buttons) override
    {
        most = std::max(most, ++open[text]);
        if (auto then = std::exchange(whileOpen, nullptr)) then();
        --open[text];
        return THeadlessMainWindow::DoShowMessageDialog(text, kind, buttons);
    }
};

// A question is asked at most once at a time, whatever raises it again while
// it waits for its answer: the autosave of a pass end, a network event (a
// slave's update that makes the autosave due), a timer's posted work, a
// worker's report from another thread. The one raised again gets no dialog
// and decides nothing; the answer given counts. Once the autosave's question
// came again at every pass end while it was open: hundreds of dialogs.
TEST_F(RenderDataFile, AQuestionIsAskedOnceAtATime)
{
    FillBuffers(3, 2, 4);
    const std::string beside = Path("model.cdz");
    MainState.AutoSaveEnabled = true;
    MainState.AutoSaveInterval = 600;
    TWaitingWindow window;
    InstallMainWindow(&window);
    struct TRestore
    {
        TDocument& doc;
        ~TRestore() { InstallHeadlessApp(doc); }
    } restore{doc};
    auto autosave = [&] {
        MainState.AutoSaveCountdown = 0;
        AutoSaveRenderData(doc);
    };
    struct Source
    {
        const char* what;
        std::function<void()> again;
    };
    const Source sources[] = {
        {"a pass end", autosave},
        {"a network event",
         [&] {
             PostFor(doc, autosave);
             HeadlessMainLoop().RunPending();
         }},
        {"a timer",
         [&] {
             for (int tick = 0; tick < 3; ++tick) {
                 StatusTimerTick(doc);
                 PostFor(doc, autosave);
                 HeadlessMainLoop().RunPending();
             }
         }},
    };
    for (const TModalResult answer : {mrNo, mrYes})
        for (const Source& source : sources) {
            SCOPED_TRACE(source.what);
            ForgetRenderDataFiles();
            test_support::WriteAll(beside, "a render the user saved");
            window.Clear();
            window.most = 0;
            window.SetDialogResult(answer);
            window.whileOpen = source.again;
            autosave();
            EXPECT_EQ(window.most, 1);
            EXPECT_EQ(window.Snapshot().dialogs.size(), 1u);
            // the answer given holds, not the question raised again meanwhile
            autosave();
            EXPECT_EQ(window.Snapshot().dialogs.size(), 1u);
            EXPECT_EQ(test_support::ReadAll(beside) == "a render the user saved", answer == mrNo);
        }

    // a worker's report while the same question of another report is open
    window.Clear();
    window.most = 0;
    window.SetDialogResult(mrYes);
    bool second = true;
    window.whileOpen = [&] {
        std::thread other([&] { second = WorkerReports().AskYesNo("Regenerate the grass?"); });
        while (!HeadlessMainLoop().ThreadWaiting())
            std::this_thread::yield();
        HeadlessMainLoop().RunPending();
        other.join();
    };
    std::thread first([] { EXPECT_TRUE(WorkerReports().AskYesNo("Regenerate the grass?")); });
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] { return window.Snapshot().dialogs.size() == 1; }));
    first.join();
    EXPECT_EQ(window.most, 1);
    EXPECT_FALSE(second); // no answer for it: No, at once
    EXPECT_EQ(window.Snapshot().dialogs.size(), 1u);
    // closed: the question may be asked again
    EXPECT_TRUE(WorkerReports().AskYesNo("Regenerate the grass?"));
    EXPECT_EQ(window.Snapshot().dialogs.size(), 2u);
}

// The autosave writes the render's settings beside the render data: a
// settings file there that this render did not write is asked about as the
// render data is, alone or with it. Once a foreign "model.cdz.cfg" went
// without a word.
TEST_F(RenderDataFile, AutosaveAsksBeforeReplacingTheSettingsOfAnotherRender)
{
    FillBuffers(3, 2, 4);
    MainState.AutoSaveEnabled = true;
    MainState.AutoSaveInterval = 600;
    auto& window = DataWin();
    struct Case
    {
        bool data, settings;
        std::string question;
    };
    const std::string data = Path("model.cdz"), settings = Path("model.cdz.cfg");
    const Case cases[] = {
        {false, true,
         "\"" + settings +
             "\" holds the settings of a render that this render did not make.\r\n\r\n"
             "Let the autosave replace it with this render's settings?"},
        {true, true,
         "\"" + data + "\" and \"" + settings +
             "\" hold render data that this render did not make.\r\n\r\n"
             "Let the autosave replace them with this render?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        ForgetRenderDataFiles();
        std::filesystem::remove(data);
        if (c.data) test_support::WriteAll(data, "the user's render");
        test_support::WriteAll(settings, "Gamma = 1.5\r\n");
        window.Clear();
        window.SetDialogResult(mrNo);
        MainState.AutoSaveCountdown = 0;
        AutoSaveRenderData(doc);
        EXPECT_EQ(window.Snapshot().dialogs, std::vector<std::string>{c.question});
        EXPECT_EQ(test_support::ReadAll(settings), "Gamma = 1.5\r\n");
    }
    // its own pair, written and then rewritten, asks nothing
    ForgetRenderDataFiles();
    std::filesystem::remove(data);
    std::filesystem::remove(settings);
    window.Clear();
    for (int i = 0; i < 2; ++i) {
        MainState.AutoSaveCountdown = 0;
        AutoSaveRenderData(doc);
    }
    EXPECT_TRUE(window.Snapshot().dialogs.empty());
    EXPECT_TRUE(std::filesystem::exists(settings));
}

// The sample of the pass-end tests: 1 in red for every pixel.
TVec4 AddOne(const TPassInputs&, TThreadContext&, bool)
{
    return TVec4{1, 0, 0, 0};
}

TEST_F(RenderDataFile, TheFirstPassEndWithTheCountdownAtZeroAutosaves)
{
    test_support::UseStubIntegrator(doc, &AddOne);
    InstallPassGate(&test_support::OpenPassGate());
    RunState.MaxThreads = 2;
    UpdateViewGeometry(doc.Camera, 4, 4);
    MenuAutoSaveClick(doc, 300);
    MainState.AutoSaveCountdown = 1;
    StartRenderPass(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(Path("model.cdz"))); // not yet due
    StatusTimerTick(doc);                                     // one second later it is due
    StatusTimerTick(doc);
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 0);
    StartPass(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    ASSERT_TRUE(std::filesystem::exists(Path("model.cdz")));
    TRenderData d = DecodeRenderData(test_support::ReadBack(Path("model.cdz"), 1 << 20), false);
    EXPECT_EQ(d.PassCount, 2);
    EXPECT_EQ(d.Counts, std::vector<int32_t>(16, 2));
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 300);
    test_support::UseEngineIntegrator(doc);
    InstallPassGate(nullptr);
}

// A render whose counts stand at the most a count holds goes on from them:
// its next passes overflowed the pass count and the full pixel's count.
TEST_F(RenderDataFile, ARenderAtTheMostACountHoldsGoesOnWithoutOverflow)
{
    TFilm& film = doc.Session().Film;
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    const std::vector<TVec4> sums = {TVec4{1, 1, 1, 1}, TVec4{3, 3, 3, 3}};
    const std::vector<int32_t> counts = {kMost - 1, 3};
    WriteBytes("full.cdz", EncodeRenderData(2, 1, kMost - 1, 0, sums, counts));
    test_support::UseStubIntegrator(doc, &AddOne);
    InstallPassGate(&test_support::OpenPassGate());
    RunState.MaxThreads = 2;
    RenderDataOpenFileName = Path("full.cdz");
    ASSERT_TRUE(ReadRenderData(doc, true));
    // as the ready step goes on from loaded samples, then two passes more
    MainState.ContinueLoadedRender = true;
    RedrawPreview(doc);
    MainState.ContinueLoadedRender = false;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) StartPass(doc);
        ASSERT_TRUE(HeadlessMainLoop().RunUntil(
            [] { return RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0; }));
    }
    EXPECT_EQ(doc.State.PassCount.load(), kMost);
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{kMost, 6}));
    EXPECT_EQ(film.AccumBuffer[0].x, 2.0f);
    EXPECT_EQ(film.AccumBuffer[1].x, 6.0f);
    test_support::UseEngineIntegrator(doc);
    InstallPassGate(nullptr);
}

TEST_F(RenderDataFile, ARenderDataFileOnTheCommandLineContinuesItsRender)
{
    TFilm& film = doc.Session().Film;
    std::filesystem::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", Path("model.cmz"));
    std::filesystem::last_write_time(Path("model.cmz"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::vector<TVec4> sums(48);
    std::vector<int32_t> counts(48);
    for (size_t i = 0; i < 48; ++i) {
        sums[i] = TVec4{float(i), 1, 2, 0};
        counts[i] = 5 + int32_t(i % 2);
    }
    WriteBytes("model.cdz", EncodeRenderData(8, 6, 5, 3, sums, counts));
    test_support::UseStubIntegrator(doc, &AddOne);
    RegWriteBool("WarnSecCuts", false);
    const std::string cdz = Path("model.cdz");
    MainState.ModelFileName = cdz;
    MainState.ModelFileGiven = true;
    MainState.RenderDataPending = true;
    PostTask(doc, CommandLineTasks(cdz, true));
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] {
        return WorkThread.load() == nullptr && RunState.DrawThreadsRunning == 0 && LiveDrawThreads() == 0;
    }));
    EXPECT_EQ(MainState.ModelFileName, Path("model.cmz"));
    EXPECT_EQ(doc.Camera.ViewWidth, 8);
    EXPECT_EQ(doc.Camera.ViewHeight, 6);
    // the ready step went on from the loaded samples with one more pass
    EXPECT_EQ(doc.State.PassCount.load(), 6);
    ASSERT_EQ(film.SampleCounts.size(), 48u);
    for (size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(film.SampleCounts[i], counts[i] + 1) << i;
        EXPECT_EQ(film.AccumBuffer[i].x, sums[i].x + 1) << i;
    }
    EXPECT_FALSE(MainState.RenderDataPending.load());
    for (const std::string& d : DataWin().Snapshot().dialogs) // (the copy's textures stayed behind)
        EXPECT_EQ(d.find("render file"), std::string::npos) << d;
    test_support::UseEngineIntegrator(doc);
    DiscardModel(doc);
}

TEST_F(RenderDataFile, AutosaveMenu)
{
    MenuAutoSaveClick(doc, 600);
    EXPECT_EQ(RegReadInteger("AutoSaveInterval", -1), 600);
    EXPECT_TRUE(MainState.AutoSaveEnabled.load());
    EXPECT_EQ(MainState.AutoSaveCountdown.load(), 600);
    MenuAutoSaveClick(doc, 0);
    EXPECT_EQ(RegReadInteger("AutoSaveInterval", -1), 0);
    EXPECT_FALSE(MainState.AutoSaveEnabled.load());
    // the start-up restore takes only the listed intervals, and only as default
    for (auto [interval, asDefault, on] : {std::tuple{450, true, false}, std::tuple{900, true, true},
                                           std::tuple{900, false, false}, std::tuple{0, true, false}}) {
        MainState.AutoSaveEnabled = false;
        RestoreAutoSave(asDefault, interval);
        EXPECT_EQ(MainState.AutoSaveEnabled.load(), on) << interval << " " << asDefault;
    }
    // while rendering the menu saves the model settings too: a failure is
    // told with its reason (once it went without a word), the file kept
    test_support::WriteAll(MainState.SettingsFileName, "Gamma = 1.5\r\n");
    ::chmod(MainState.SettingsFileName.c_str(), 0444);
    DataWin().Clear();
    RunState.DrawThreadsRunning = 1;
    MenuAutoSaveClick(doc, 300);
    RunState.DrawThreadsRunning = 0;
    EXPECT_EQ(DataWin().Snapshot().dialogs,
              std::vector<std::string>{"The model settings could not be saved.\r\n\r\nCannot save \"" +
                                       MainState.SettingsFileName +
                                       "\": it is read-only. The earlier file was kept as it was."});
    EXPECT_EQ(test_support::ReadAll(MainState.SettingsFileName), "Gamma = 1.5\r\n");
    ::chmod(MainState.SettingsFileName.c_str(), 0644);
}

TEST_F(RenderDataFile, AKilledWriterLeavesThePreviousFileWhole)
{
    // a large render, so that the kill lands inside a write
    FillBuffers(1024, 768, 9);
    const std::string target = Path("model.cdz");
    WriteRenderDataFile(doc, target);
    const auto before = test_support::ReadBack(target, 1u << 26);
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // the writer: saves again and again until killed
            for (int32_t i = 0;; ++i) {
                doc.State.PassCount = 100 + i;
                try {
                    WriteFileAtomic(target, EncodeRenderBuffers(doc), false);
                } catch (...) {
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto now = test_support::ReadBack(target, 1u << 26);
        ASSERT_EQ(now.size(), before.size()) << round;
        TRenderData d = DecodeRenderData(now, false); // whole: the old or a new complete file
        EXPECT_EQ(d.Width, 1024);
        EXPECT_TRUE(d.PassCount == 9 || d.PassCount >= 100);
    }
}

} // namespace
} // namespace cx
